#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace platform {

struct ToolResult {
    // False when the tool could not be started; then only launchError is meaningful.
    bool launched = false;
    QString launchError;
    int exitStatus = -1;
    // True when the tool exited normally (not through a signal).
    bool exitedNormally = false;
    // Everything the tool wrote to standard output, read to its end before the exit was awaited.
    QByteArray output;
};

// Starts command-line tools the one way the application knows: standard output read to its end,
// standard error discarded, no time-out, nothing ever terminated.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // Runs off the calling thread and resumes the caller on its own thread.
    virtual QCoro::Task<ToolResult> run(QString path, QStringList arguments) = 0;
    // Blocks the caller until the tool has exited.
    virtual ToolResult runSync(const QString& path, const QStringList& arguments) = 0;
};

} // namespace platform
