#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

// A command line: an absolute executable path and its arguments.
struct ToolCommand {
    QString path;
    QStringList arguments;
};

// The summary of one ping batch.
struct PingStats {
    double avg = 0;               // average round-trip time, ms
    double stddev = 0;            // standard deviation of the round-trip times, ms
    double packetLossPercent = 0; // 0 to 100
};

// Tool output as text; absent when it is not valid UTF-8.
std::optional<QString> decodeToolOutput(const QByteArray& bytes);

class ToolRunner;

// Runs a ping tool and reads its summary with the platform's parser. The exit status says nothing
// useful (ping exits non-zero whenever a packet was lost); a launch failure or output that is not
// UTF-8 gives absent.
QCoro::Task<std::optional<PingStats>> runPingTool(std::shared_ptr<ToolRunner> tools, QString path,
                                                  QStringList arguments,
                                                  std::optional<PingStats> (*parse)(const QString&));

// Where the quality engine finds the facts it measures on the network path. Each platform names its
// own tools and interfaces and reads its own tool formats here; the engine never hard-codes them.
// Every tool goes through the platform's ToolRunner.
class PathTools {
public:
    virtual ~PathTools() = default;

    // The network-quality tool: prints one JSON object with the throughput and responsiveness of a
    // loaded run on standard output and exits with 0.
    virtual ToolCommand networkQualityTool() const = 0;

    // The interface whose link counters measure the machine's Wi-Fi traffic; empty when there is
    // none, so the counters read as zero.
    virtual QString trafficInterfaceName() const = 0;

    // Pings the host count times, waiting timeoutMs for each answer; runs off the calling thread and
    // resumes the caller on its own. Absent when the tool cannot start or its summary cannot be read
    // (a batch that lost every packet prints no round-trip figures).
    virtual QCoro::Task<std::optional<PingStats>> ping(QString host, int count, int timeoutMs) = 0;
    // Why ping cannot run on this machine (no such tool), for the log; empty when it can.
    virtual QString pingUnavailableReason() const { return {}; }

    // The default IPv4 gateway's address. Synchronous.
    virtual std::optional<QString> defaultGatewayIPv4() const = 0;
    // The name of the interface that carries the default route. Synchronous.
    virtual std::optional<QString> defaultRouteInterfaceName() const = 0;

    // Name prefixes of VPN and tunnel interfaces.
    virtual QStringList tunnelNamePrefixes() const = 0;
    // The platform's value of the IPv6 address family in interface entries.
    virtual int inet6Family() const = 0;
};

} // namespace platform
