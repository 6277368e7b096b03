#pragma once

#include "platform/PathTools.h"

#include <QHash>
#include <coroutine>
#include <sys/socket.h>
#include <vector>

namespace platform {

// Path facts a test sets directly. Pings answer from a table by host, fixed when the ping is asked;
// while holdPings is set they wait until releasePings().
class ScriptedPathTools final : public PathTools {
public:
    ToolCommand networkQuality{QStringLiteral("/nonexistent/networkquality"), {QStringLiteral("-c")}};
    QString trafficInterface = QStringLiteral("wlan0");
    std::optional<QString> gateway;
    std::optional<QString> routeInterface;
    QHash<QString, PingStats> pingAnswers;
    QStringList pinged;
    bool holdPings = false;
    // Non-empty: ping cannot run here, for this reason.
    QString pingUnavailable;

    ToolCommand networkQualityTool() const override { return networkQuality; }
    QString trafficInterfaceName() const override { return trafficInterface; }
    QCoro::Task<std::optional<PingStats>> ping(QString host, int count, int timeoutMs) override;
    QString pingUnavailableReason() const override { return pingUnavailable; }
    std::optional<QString> defaultGatewayIPv4() const override { return gateway; }
    std::optional<QString> defaultRouteInterfaceName() const override { return routeInterface; }
    QStringList tunnelNamePrefixes() const override;
    int inet6Family() const override { return AF_INET6; }

    std::size_t heldPings() const { return m_held.size(); }
    // Lets every held ping answer, in the order they were asked.
    void releasePings();

private:
    struct Hold {
        ScriptedPathTools* tools;
        bool await_ready() const noexcept { return !tools->holdPings; }
        void await_suspend(std::coroutine_handle<> h) { tools->m_held.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::vector<std::coroutine_handle<>> m_held;
};

} // namespace platform
