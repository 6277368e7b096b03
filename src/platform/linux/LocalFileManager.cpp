#include "platform/linux/LocalFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// A write into a pipe whose reader went away (app.log may be a FIFO) raises SIGPIPE, whose default
// ends the process. While this lives, the calling thread holds the signal back; a SIGPIPE the write
// raised is taken off again, so the write only fails with EPIPE.
class HeldPipeSignal {
public:
    HeldPipeSignal() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_held = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
    }
    ~HeldPipeSignal() {
        if (!m_held)
            return;
        if (m_raised && !m_wasPending) {
            const timespec now{};
            while (sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    HeldPipeSignal(const HeldPipeSignal&) = delete;
    HeldPipeSignal& operator=(const HeldPipeSignal&) = delete;
    void writeFailed(int error) { m_raised = m_raised || error == EPIPE; }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
    bool m_held = false;
    bool m_raised = false;
};

} // namespace

LocalFileManager::LocalFileManager(QString homeDirectory) : m_home(std::move(homeDirectory)) {}

QString LocalFileManager::homeDirectory() const {
    return m_home.isEmpty() ? QDir::homePath() : m_home;
}

bool LocalFileManager::fileExists(const QString& path) const {
    return QFileInfo::exists(path);
}

std::optional<QByteArray> LocalFileManager::readFile(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

Result<void> LocalFileManager::createDirectory(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return {};
    if (info.exists())
        return describedError(QStringLiteral("A file exists where the folder %1 should be").arg(path));
    if (QDir().mkpath(path))
        return {};
    return describedError(QStringLiteral("The folder %1 could not be created").arg(path));
}

bool LocalFileManager::createEmptyFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

Result<void> LocalFileManager::append(const QString& path, const QByteArray& bytes) {
    // Straight to the descriptor, unbuffered: a full disk shows at the write itself, and what close
    // reports (a network file system may report a failed write only there) is not lost either.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return describedError(qt_error_string(errno));
    int failure = 0;
    qsizetype done = 0;
    HeldPipeSignal pipeSignal;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            pipeSignal.writeFailed(failure);
            break;
        }
        done += n;
    }
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure == 0)
        return {};
    return describedError(qt_error_string(failure));
}

} // namespace platform
