#pragma once

#include "platform/ToolRunner.h"

namespace platform {

// Launches tools with QProcess: standard error goes to the null device, standard output is read to
// its end, then the exit is awaited. There is no time-out.
class ProcessToolRunner final : public ToolRunner {
public:
    QCoro::Task<ToolResult> run(QString path, QStringList arguments) override;
    ToolResult runSync(const QString& path, const QStringList& arguments) override;
};

} // namespace platform
