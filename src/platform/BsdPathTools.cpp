/*
 * Implements the path tools by running BSD command-line tools through a shared ToolRunner at
 * configurable paths and handing their text to the parsers. ping runs asynchronously; the gateway
 * and interface lookups block until their tool returns.
 */
#include "platform/BsdPathTools.h"

#include "platform/BsdToolParsing.h"

namespace platform {

BsdPathTools::BsdPathTools(std::shared_ptr<ToolRunner> tools, BsdToolPaths paths)
    : m_tools(std::move(tools)), m_paths(std::move(paths)) {}

ToolCommand BsdPathTools::networkQualityTool() const {
    return {m_paths.networkQuality, {QStringLiteral("-c")}};
}

QCoro::Task<std::optional<PingStats>> BsdPathTools::ping(QString host, int count, int timeoutMs) {
    // The coroutine awaits using its own copies of the runner and path rather than reading members
    // of this object after suspending.
    const std::shared_ptr<ToolRunner> tools = m_tools;
    const QString path = m_paths.ping;
    // For example, ping("gateway", 3, 1000) runs "ping -c 3 -W 1000 gateway".
    const QStringList arguments{QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
                                QString::number(timeoutMs), host};
    co_return co_await runPingTool(tools, path, arguments, &parsePingStats);
}

std::optional<QString> BsdPathTools::defaultGatewayIPv4() const {
    const ToolResult result = m_tools->runSync(m_paths.netstat, {QStringLiteral("-rn")});
    // Only a launch failure is rejected; the exit status is not checked, because the parser
    // decides from the text.
    if (!result.launched)
        return std::nullopt;
    const std::optional<QString> text = decodeToolOutput(result.output);
    if (!text)
        return std::nullopt;
    return parseNetstatDefaultGateway(*text);
}

std::optional<QString> BsdPathTools::defaultRouteInterfaceName() const {
    const ToolResult result = m_tools->runSync(
        m_paths.route, {QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")});
    // A non-zero or abnormal exit gives nothing, and undecodable output parses as empty text.
    if (!result.launched || !result.exitedNormally || result.exitStatus != 0)
        return std::nullopt;
    return parseRouteDefaultInterface(decodeToolOutput(result.output).value_or(QString()));
}

QStringList BsdPathTools::tunnelNamePrefixes() const {
    return {QStringLiteral("utun"), QStringLiteral("ppp"), QStringLiteral("ipsec"), QStringLiteral("tap"),
            QStringLiteral("tun")};
}

} // namespace platform
