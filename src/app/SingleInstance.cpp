/*
 * Keeps one running instance per directory, using an exclusive flock on a lock file plus a local
 * socket beside it. claim opens the lock file once and keeps its descriptor in m_lockFd, then
 * tries a non-blocking lock. When the lock is held elsewhere, claim connects with plain POSIX
 * calls, sends the open-dashboard line and waits for the acknowledgement, retrying every 50 ms
 * while no server listens yet, all under one deadline. After a primary claim, listen opens a
 * QLocalServer on the socket path, and serve answers each request line and emits
 * dashboardRequested. release, also run by the destructor, closes the server and the lock
 * descriptor, which drops the lock.
 */
#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Longest request line a client may send before it is dropped.
constexpr qint64 maximumRequestLength = 64;

} // namespace

// patience caps the whole claim: retries, the send and the wait for an answer.
SingleInstance::SingleInstance(QString directory, std::chrono::milliseconds patience)
    : m_directory(std::move(directory)), m_patience(patience) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::defaultDirectory() {
    // May be empty when Qt finds no runtime location; claim then returns failed.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const {
    return QDir(m_directory).filePath(QStringLiteral("corvane.socket"));
}

QString SingleInstance::lockPath() const {
    return QDir(m_directory).filePath(QStringLiteral("corvane.lock"));
}

namespace {

enum class Ask { answered, refused, noServer, failed };

// Sends the request to the running instance and reads its answer, blocking until the deadline. Plain
// POSIX calls: this runs before the application object exists, so Qt's sockets have no event loop.
Ask askRunningInstance(const QString& socketPath, const QDeadlineTimer& deadline) {
    // Zero-initialised, so the copied path stays NUL-terminated as long as the length check below
    // holds.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The path must be strictly shorter than sun_path, to leave room for the terminating NUL.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return Ask::failed;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Ask::failed;
    // Every return after this point goes through done, so the descriptor is closed on each path.
    const auto done = [fd](Ask result) {
        ::close(fd);
        return result;
    };
    // ENOENT (no socket file), ECONNREFUSED (a file with no listener) and EAGAIN mean "not
    // listening yet", and claim retries; any other error ends the claim as failed.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return done(errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN ? Ask::noServer
                                                                                : Ask::failed);
    const QByteArray& request = SingleInstance::openDashboardRequest;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short or failed send counts as
    // refused.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return done(Ask::refused);
    QByteArray answer;
    // Reads until a newline arrives or 64 bytes have gathered.
    while (!answer.contains('\n') && answer.size() < maximumRequestLength) {
        pollfd readable{fd, POLLIN, 0};
        // The remaining time is clamped at zero, so once the deadline passes, poll returns at once
        // instead of getting a negative timeout.
        const int ready = ::poll(&readable, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        // An interrupted poll is retried with the time now remaining.
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout or a poll error means the instance is there but did not answer.
        if (ready <= 0)
            return done(Ask::refused);
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of stream or a read error stops reading; the bytes so far are judged below.
        if (got <= 0)
            break;
        answer.append(buffer, got);
    }
    // Only the exact bytes "ok\n" count; "ok\nx" or a bare "ok" is refused.
    return done(answer == SingleInstance::acknowledgement ? Ask::answered : Ask::refused);
}

} // namespace

SingleInstance::Claim SingleInstance::claim() {
    if (m_directory.isEmpty())
        return Claim::failed;
    if (m_lockFd < 0) {
        // Opened once and reused by later calls; 0600 applies only when the file is created here.
        m_lockFd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0)
            return Claim::failed;
    }
    // One deadline for all rounds: with the default 5 s and 50 ms pauses, that is roughly a
    // hundred attempts.
    const QDeadlineTimer deadline(m_patience);
    for (;;) {
        // The lock lasts as long as m_lockFd stays open, and the kernel drops it when the process
        // dies.
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
            return Claim::primary;
        // EWOULDBLOCK (held elsewhere) and EINTR both go on to ask the holder; any other error is
        // failed.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Claim::failed;
        switch (askRunningInstance(socketPath(), deadline)) {
        case Ask::answered:
            return Claim::handedOver;
        case Ask::refused:
            return Claim::unanswered;
        case Ask::failed:
            return Claim::failed;
        case Ask::noServer:
            // The running instance holds the lock but may not listen yet.
            break;
        }
        if (deadline.hasExpired())
            return Claim::unanswered;
        // The pause between rounds while the holder has no socket yet.
        QThread::msleep(50);
    }
}

bool SingleInstance::listen() {
    if (m_server)
        return true;
    auto server = std::make_unique<QLocalServer>();
    // Restricts the socket to the current user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left here belongs to an instance that died.
    QLocalServer::removeServer(socketPath());
    if (!server->listen(socketPath()))
        return false;
    // Connected after a successful listen, so a failed listen leaves no server and a later call
    // tries again.
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::serve);
    m_server = std::move(server);
    return true;
}

void SingleInstance::serve() {
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        // Each client deletes itself once it disconnects.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // A partial line waits for more bytes, but more than 64 bytes without a newline drops
            // the client.
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > maximumRequestLength)
                    client->abort();
                return;
            }
            const QByteArray request = client->readLine(maximumRequestLength);
            // Any other line gets no reply; the asking side then sees a refusal.
            if (request == openDashboardRequest) {
                client->write(acknowledgement);
                client->flush();
                emit dashboardRequested();
            }
            // One request per connection: the client is disconnected after its first line,
            // answered or not.
            client->disconnectFromServer();
        });
    }
}

// Safe to call twice; the resets below make a second call do nothing.
void SingleInstance::release() {
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}
