/*
 * Creates a uniquely named Linux network namespace with the ip command, brings its loopback up and
 * deletes it along with the object. Code reaches the namespace in one of two ways: run() calls
 * enterOnThisThread on a fresh thread, while an Entered guard moves the calling thread in and back
 * out. Each ip call is a child process, and its merged output becomes the error text when it
 * fails.
 */
#include "NetworkNamespace.h"

#include <QProcess>
#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool runIp(const QStringList& args, QString* error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    // A failure is a timeout after 30 s, a crash or a nonzero exit code, and stderr is folded into
    // the message because the channels are merged.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("ip %1: %2")
                     .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

int openNamespace(const QString& name) {
    // ip netns add keeps a file per namespace under /run/netns, and setns needs a descriptor to
    // that file.
    return ::open(("/run/netns/" + name.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

NetworkNamespace::NetworkNamespace() {
    static std::atomic<int> counter{0};
    // The process id plus a per-process counter keeps names apart across parallel test binaries
    // and across objects, for example "cvtest4321n0" and then "cvtest4321n1".
    m_name = QStringLiteral("cvtest%1n%2").arg(::getpid()).arg(counter++);
    m_ready = runIp({QStringLiteral("netns"), QStringLiteral("add"), m_name}, &m_error);
    // A fresh namespace has its loopback down, so local sockets inside it would fail until it is
    // raised.
    if (m_ready)
        m_ready =
            ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    if (!m_ready)
        m_error = QStringLiteral("cannot make a network namespace here (needs root): ") + m_error;
}

NetworkNamespace::~NetworkNamespace() {
    QString ignored;
    // Deletion runs even when creation failed, and its error is dropped.
    runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name}, &ignored);
}

bool NetworkNamespace::ip(const QStringList& args) {
    return runIp(QStringList{QStringLiteral("-n"), m_name} + args, &m_error);
}

bool NetworkNamespace::enterOnThisThread() const {
    const int fd = openNamespace(m_name);
    if (fd < 0)
        return false;
    // setns moves only the calling thread, and the descriptor can be closed afterwards because
    // membership does not depend on it.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

NetworkNamespace::Entered::Entered(const NetworkNamespace& ns) {
    // The current namespace is opened first so the destructor can return to it; if that open
    // fails, the namespace is never entered.
    m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    m_ok = m_previous >= 0 && ns.enterOnThisThread();
}

NetworkNamespace::Entered::~Entered() {
    if (m_previous >= 0) {
        [[maybe_unused]] const int back = ::setns(m_previous, CLONE_NEWNET);
        ::close(m_previous);
    }
}

} // namespace testsupport
