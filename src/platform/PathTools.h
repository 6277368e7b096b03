#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// A command line: an absolute executable path and its arguments.
struct ToolCommand {
    QString path;
    QStringList arguments;
};

// Where the quality engine finds the facts it measures on the network path. Each platform names its
// own tools and interfaces here; the engine never hard-codes them.
class PathTools {
public:
    virtual ~PathTools() = default;

    // The network-quality tool: prints one JSON object with the throughput and responsiveness of a
    // loaded run on standard output and exits with 0.
    virtual ToolCommand networkQualityTool() const = 0;

    // The interface whose link counters measure the machine's Wi-Fi traffic; empty when there is
    // none, so the counters read as zero.
    virtual QString trafficInterfaceName() const = 0;
};

} // namespace platform
