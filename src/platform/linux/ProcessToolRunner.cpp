#include "platform/linux/ProcessToolRunner.h"

#include <QCoro/QCoroFuture>
#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace platform {

namespace {
// Tools may run for as long as they like, so they get a pool of their own instead of starving the
// global one.
QThreadPool& toolPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}
} // namespace

ToolResult ProcessToolRunner::runSync(const QString& path, const QStringList& arguments) {
    ToolResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(path, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.launchError = process.errorString();
        return result;
    }
    result.launched = true;
    // Drain the pipe until end of file, so a tool printing more than a pipe buffer never stalls.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        if (process.bytesAvailable() > 0)
            result.output += process.readAllStandardOutput();
        else if (!process.waitForReadyRead(-1))
            break;
    }
    process.waitForFinished(-1);
    result.output += process.readAllStandardOutput();
    result.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    result.exitStatus = process.exitCode();
    return result;
}

QCoro::Task<ToolResult> ProcessToolRunner::run(QString path, QStringList arguments) {
    // The blocking launch runs on a pool thread; the caller resumes on its own thread's event loop.
    // The future is named before it is awaited: g++ 12 destroys the captures of a lambda temporary
    // inside a co_await expression twice.
    QFuture<ToolResult> future = QtConcurrent::run(&toolPool(), [path, arguments] {
        ProcessToolRunner runner;
        return runner.runSync(path, arguments);
    });
    ToolResult result = co_await future;
    co_return result;
}

} // namespace platform
