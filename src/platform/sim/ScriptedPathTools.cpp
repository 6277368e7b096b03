/*
 * Answers pings from a per-host table and can suspend them until a test releases them.
 */
#include "platform/sim/ScriptedPathTools.h"

namespace platform {

// The answer is read before the hold, so edits to pingAnswers made while the ping is held don't
// change it.
QCoro::Task<std::optional<PingStats>> ScriptedPathTools::ping(QString host, int, int) {
    pinged.append(host);
    const std::optional<PingStats> answer =
        pingAnswers.contains(host) ? std::optional(pingAnswers.value(host)) : std::nullopt;
    co_await Hold{this};
    co_return answer;
}

QStringList ScriptedPathTools::tunnelNamePrefixes() const {
    return {QStringLiteral("utun"), QStringLiteral("ppp"), QStringLiteral("ipsec"), QStringLiteral("tap"),
            QStringLiteral("tun")};
}

void ScriptedPathTools::releasePings() {
    // Moving the list out first means a ping held during a resumption waits for the next release.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto handle : held)
        handle.resume();
}

} // namespace platform
