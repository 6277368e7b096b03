#include "ui/Views/MetricExplanations.h"

#include <array>

namespace {

struct Entry {
    const char16_t* key;
    const char16_t* title;
    const char16_t* explanation;
};

// Keyed by the breakdown row titles; three popovers carry a heading of their own.
constexpr std::array<Entry, 14> entries{{
    {u"Path", u"Likely issue source",
     u"This compares local router metrics and internet path metrics to estimate where instability is coming "
     u"from: your Wi-Fi side, ISP/public path, or both."},
    {u"Captive portal", u"Captive portal",
     u"Captive portals are hotel, airport, or cafe login pages. If one is active, the Wi-Fi can show connected "
     u"while normal internet traffic is blocked."},
    {u"VPN / tunnel", u"VPN or tunnel",
     u"Corvane checks whether traffic is routed through an active tunnel interface. This can include VPNs and "
     u"private relay style tunnels, so reliability reflects the connection path as used now."},
    {u"SNR", u"SNR",
     u"SNR compares your Wi-Fi signal against background noise. Higher SNR means cleaner communication, fewer "
     u"retransmissions, and speed that is more likely to hold."},
    {u"Signal / noise", u"Signal and noise",
     u"Signal is your router strength and noise is local radio interference. SNR combines both and is usually "
     u"the clearer stability signal."},
    {u"Band", u"Band",
     u"Band shows which Wi-Fi frequency you\u2019re using. 5 or 6 GHz is often faster, while 2.4 GHz reaches "
     u"farther but can be more crowded."},
    {u"Channel width", u"Channel width",
     u"Wider channels can increase throughput, but in crowded environments they can also increase interference "
     u"and instability."},
    {u"PHY rate", u"PHY rate",
     u"PHY rate is the raw radio link rate between your Mac and router. Real app speed is usually lower because "
     u"of overhead, congestion, and internet limits."},
    {u"Router ping", u"Router ping",
     u"Router ping measures delay on your local Wi-Fi link only. If this is high, the issue is usually inside "
     u"your home network, not your ISP."},
    {u"Loaded latency", u"Loaded latency",
     u"Loaded latency shows how delayed the connection becomes while data is moving. This is the practical "
     u"bufferbloat signal: speed can look high while calls still stall."},
    {u"DNS response", u"DNS response",
     u"DNS response time is name lookup delay. Elevated DNS can make websites feel slow even when throughput is "
     u"fine."},
    {u"ISP/public ping", u"ISP/public ping",
     u"This is the end-to-end ping to a public host. It acts as an ISP/public-path proxy after traffic leaves "
     u"your local router."},
    {u"Packet loss to router", u"Packet loss to router",
     u"Loss to router reflects local Wi-Fi/link reliability. If this is elevated, the problem is likely inside "
     u"your local network."},
    {u"Packet loss to internet", u"Packet loss to internet",
     u"Loss to internet reflects issues after traffic leaves your local router. If this is elevated while router "
     u"loss is low, ISP/public path is likely unstable."},
}};

} // namespace

namespace explanations {

std::optional<MetricInfo> metricInfo(const QString& rowTitle) {
    for (const Entry& entry : entries)
        if (rowTitle == QString::fromUtf16(entry.key))
            return MetricInfo{QString::fromUtf16(entry.title), QString::fromUtf16(entry.explanation)};
    return std::nullopt;
}

} // namespace explanations
