/*
 * Checks the breakdown functions that turn network figures into the connection breakdown's three
 * cards. The tests cover card and row order and icons, SNR grading, signal tone from the diagnosis
 * RSSI, and formatting and thresholds for ping, DNS and loss figures. They also cover path
 * diagnosis, VPN labels, captive portal rows, behaviour while not connected, and tone colours.
 * Most cases set a single field on a default Inputs and fetch one row by title through
 * breakdowntest::row, so each row is judged apart from the rest.
 */
#include "ui/Views/Breakdown.h"

#include "BreakdownTestSupport.h"
#include "support/QStringPrinter.h"
#include "support/WiFiTestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using Tone = breakdown::MetricTone;
using Issue = NetworkQualityMonitor::ConnectionIssue;
using Portal = NetworkQualityMonitor::CaptivePortalStatus;
using Workload = NetworkQualityMonitor::WorkloadState;
using Inputs = breakdown::BreakdownInputs;
using breakdowntest::network;
using breakdowntest::row;

// Builds a diagnosis whose signal is set only when an RSSI is given, always with noise -92;
// nullopt leaves the signal empty.
ConnectionDiagnosis withSignal(std::optional<int> rssi) {
    ConnectionDiagnosis d;
    if (rssi)
        d.signal = ConnectionDiagnosis::Signal{*rssi, -92};
    return d;
}

// Even default Inputs yield all three cards and fourteen rows, in a fixed order, each with its own
// icon.
TEST(BreakdownTest, CardsAndRowsComeInTheirFixedOrder) {
    const auto cards = breakdown::connectionBreakdownCards(Inputs{});
    ASSERT_EQ(cards.size(), 3u);
    QStringList titles;
    QStringList icons;
    for (const auto& card : cards) {
        titles << card.title + ":" + card.icon;
        for (const auto& r : card.rows)
            icons << r.title + ":" + r.icon;
    }
    EXPECT_EQ(titles, QStringList({"Likely issue source:scope", "Wi-Fi side:wifi", "Internet side:globe"}));
    EXPECT_EQ(icons,
              QStringList({"Path:arrow.triangle.branch",
                           "Captive portal:person.crop.circle.badge.questionmark", "VPN / tunnel:lock.shield",
                           "SNR:waveform.path.badge.plus", "Signal / noise:antenna.radiowaves.left.and.right",
                           "Band:dot.scope", "Channel width:point.3.connected.trianglepath.dotted",
                           "PHY rate:bolt.horizontal.circle.fill",
                           "Router ping:dot.radiowaves.left.and.right", "Loaded latency:waveform.path.ecg",
                           "DNS response:magnifyingglass", "ISP/public ping:network.badge.shield.half.filled",
                           "Packet loss to router:point.3.connected.trianglepath.dotted",
                           "Packet loss to internet:network"}));
}

// SNR is RSSI minus noise. For example, -52 minus -92 gives 40 dB, which is Excellent. 39 to 25 dB
// is Good, 24 to 15 dB is Usable with a warning tone, and 14 dB is Noisy with a bad tone.
TEST(BreakdownTest, SNRGradesAndTonesAtTheirBoundaries) {
    struct Case {
        int rssi, noise;
        const char* label;
        Tone tone;
    };
    const Case cases[] = {
        {-52, -92, "40 dB \u00B7 Excellent", Tone::good}, {-53, -92, "39 dB \u00B7 Good", Tone::good},
        {-67, -92, "25 dB \u00B7 Good", Tone::good},      {-68, -92, "24 dB \u00B7 Usable", Tone::warning},
        {-77, -92, "15 dB \u00B7 Usable", Tone::warning}, {-78, -92, "14 dB \u00B7 Noisy", Tone::bad},
    };
    for (const Case& c : cases) {
        const auto n = std::optional<Network>(network(c.rssi, c.noise));
        EXPECT_EQ(breakdown::wifiSNRLabel(n), QString::fromUtf8(c.label)) << c.rssi << " " << c.noise;
        EXPECT_EQ(breakdown::snrTone(n), c.tone) << c.rssi << " " << c.noise;
    }
    // Signal and noise are shown as two whole dBm figures separated by a slash.
    EXPECT_EQ(breakdown::wifiSignalAndNoiseLabel(network(-60, -92)), QStringLiteral("-60 / -92 dBm"));
}

// The signal tone uses the diagnosis RSSI, not the network's. -60 or above is good, -61 to -70 is
// a warning, -71 or below is bad, and a missing signal is unknown.
TEST(BreakdownTest, SignalToneFollowsTheDiagnosisRSSIOnly) {
    const std::pair<std::optional<int>, Tone> cases[] = {{-60, Tone::good},
                                                         {-61, Tone::warning},
                                                         {-70, Tone::warning},
                                                         {-71, Tone::bad},
                                                         {std::nullopt, Tone::unknown}};
    for (const auto& [rssi, tone] : cases) {
        Inputs in;
        in.network = network(-40, 0); // a noise of 0 would be "Noisy"; it must not count here
        in.signal = withSignal(rssi).signal;
        EXPECT_EQ(row(in, "Signal / noise").tone, tone) << rssi.value_or(0);
    }
}

TEST(BreakdownTest, FiguresAreWrittenAndJudgedOnTheirUnroundedValues) {
    struct Case {
        const char* title;
        std::optional<double> value;
        const char* text;
        Tone tone;
    };
    const Case cases[] = {
        {"Router ping", 69.6, "70 ms", Tone::good},
        {"Router ping", 70.0, "70 ms", Tone::warning},
        {"Router ping", 140.0, "140 ms", Tone::bad},
        {"Router ping", std::nullopt, "--", Tone::unknown},
        {"Router ping", std::nan(""), "--", Tone::unknown},
        {"ISP/public ping", 139.9, "140 ms", Tone::warning},
        {"DNS response", 0.0, "--", Tone::unknown},
        {"DNS response", 29.9, "30 ms", Tone::good},
        {"DNS response", 30.0, "30 ms", Tone::warning},
        {"DNS response", 80.0, "80 ms", Tone::bad},
        {"Loaded latency", 0.0, "--", Tone::unknown},
        {"Loaded latency", 149.0, "149 ms", Tone::good},
        {"Loaded latency", 150.0, "150 ms", Tone::warning},
        {"Loaded latency", 260.0, "260 ms", Tone::bad},
        {"Packet loss to router", 0.0, "0.0%", Tone::good},
        {"Packet loss to router", 0.5, "0.5%", Tone::warning},
        {"Packet loss to router", 2.0, "2.0%", Tone::bad},
        {"Packet loss to router", -1.0, "--", Tone::unknown},
        {"Packet loss to internet", std::nullopt, "--", Tone::unknown},
        {"Packet loss to internet", 1.99, "2.0%", Tone::warning},
    };
    for (const Case& c : cases) {
        Inputs in;
        const QString title = QString::fromUtf8(c.title);
        // Routes the case's value into the one figure that feeds the named row. Loaded latency is
        // a plain double, so a missing value is stored as 0.
        if (title == "Router ping")
            in.figures.gatewayLatencyMs = c.value;
        else if (title == "ISP/public ping")
            in.figures.internetLatencyMs = c.value;
        else if (title == "DNS response")
            in.figures.dnsLookupMs = c.value;
        else if (title == "Loaded latency")
            in.figures.loadedLatencyP95Ms = c.value.value_or(0);
        else if (title == "Packet loss to router")
            in.figures.gatewayPacketLossPercent = c.value;
        else
            in.figures.internetPacketLossPercent = c.value;
        const auto r = row(in, title);
        EXPECT_EQ(r.value, QString::fromUtf8(c.text)) << c.title << " " << c.value.value_or(-99);
        EXPECT_EQ(r.tone, c.tone) << c.title << " " << c.value.value_or(-99);
    }
}

// With no issue, the path needs at least one of the two latencies to look stable. A Wi-Fi problem
// is bad below -70 dBm and a warning at -70 or with no signal. An ISP problem is a warning
// whatever the signal. Both problems are bad even with no latencies.
TEST(BreakdownTest, PathDiagnosisByIssueAndSignal) {
    struct Case {
        Issue issue;
        std::optional<double> gateway, internet;
        std::optional<int> rssi;
        const char* label;
        Tone tone;
    };
    const Case cases[] = {
        {Issue::none, std::nullopt, std::nullopt, -50, "Not enough path data yet", Tone::unknown},
        {Issue::none, 3.0, std::nullopt, -50, "No clear split; path looks stable", Tone::good},
        {Issue::none, std::nullopt, 20.0, -50, "No clear split; path looks stable", Tone::good},
        {Issue::wifiProblem, 3.0, 20.0, -71, "Wi-Fi weak signal / local interference", Tone::bad},
        {Issue::wifiProblem, 3.0, 20.0, -70, "Wi-Fi/local network issue", Tone::warning},
        {Issue::wifiProblem, 3.0, 20.0, std::nullopt, "Wi-Fi/local network issue", Tone::warning},
        {Issue::ispProblem, 3.0, 20.0, -80, "ISP/public internet path unstable", Tone::warning},
        {Issue::bothProblems, std::nullopt, std::nullopt, -50, "Both Wi-Fi and ISP path have issues",
         Tone::bad},
    };
    for (const Case& c : cases) {
        const auto got = breakdown::pathDiagnosis(c.issue, c.gateway, c.internet, withSignal(c.rssi));
        EXPECT_EQ(got, (breakdown::PathDiagnosis{QString::fromUtf8(c.label), c.tone})) << c.label;
    }
}

// At most two tunnel names are listed, in given order, and an empty list drops the parentheses.
// With the flag false, as for busy, the names are ignored.
TEST(BreakdownTest, VPNLabelShowsAtMostTwoTunnelNamesOfAnActiveTunnel) {
    const QStringList three{"utun3", "wg0", "tun1"};
    EXPECT_EQ(breakdown::vpnWorkloadLabel(Workload::vpn, true, three),
              QStringLiteral("VPN/tunnel active (utun3, wg0)"));
    EXPECT_EQ(breakdown::vpnWorkloadLabel(Workload::vpnBusy, true, {"wg0"}),
              QStringLiteral("VPN/tunnel + app traffic (wg0)"));
    EXPECT_EQ(breakdown::vpnWorkloadLabel(Workload::vpn, true, {}), QStringLiteral("VPN/tunnel active"));
    EXPECT_EQ(breakdown::vpnWorkloadLabel(Workload::busy, false, three), QStringLiteral("Apps competing"));

    const std::pair<Workload, Tone> tones[] = {{Workload::quiet, Tone::good},
                                               {Workload::busy, Tone::warning},
                                               {Workload::vpn, Tone::warning},
                                               {Workload::vpnBusy, Tone::bad}};
    // The VPN row's tone depends on the workload alone: quiet is good, busy or a VPN is a warning,
    // and a VPN with app traffic is bad.
    for (const auto& [state, tone] : tones) {
        Inputs in;
        in.workloadState = state;
        EXPECT_EQ(row(in, "VPN / tunnel").tone, tone);
    }
}

TEST(BreakdownTest, CaptivePortalStates) {
    const std::tuple<Portal, const char*, Tone> cases[] = {
        {Portal::unknown, "Not checked", Tone::unknown},
        {Portal::clear, "Clear", Tone::good},
        {Portal::detected, "Login needed", Tone::bad},
        {Portal::unreachable, "Unreachable", Tone::warning}};
    // Each portal status maps to a whole row: same title and icon, with its own text and tone.
    for (const auto& [status, text, tone] : cases) {
        Inputs in;
        in.figures.captivePortalStatus = status;
        EXPECT_EQ(row(in, "Captive portal"),
                  (breakdown::MetricRowModel{"Captive portal", text, "person.crop.circle.badge.questionmark",
                                             tone}));
    }
}

// With no network, the Wi-Fi rows show "--". SNR and signal get an unknown tone, while band, width
// and PHY rate stay neutral. The monitor's ping figures still appear.
TEST(BreakdownTest, NotConnectedShowsDashesButKeepsTheMonitorsFigures) {
    Inputs in;
    in.figures.gatewayLatencyMs = 12;
    in.figures.internetLatencyMs = 30;
    const auto expect = [&](const char* title, const char* text, Tone tone) {
        const auto r = row(in, title);
        EXPECT_EQ(r.value, QString::fromUtf8(text)) << title;
        EXPECT_EQ(r.tone, tone) << title;
    };
    expect("SNR", "--", Tone::unknown);
    expect("Signal / noise", "--", Tone::unknown);
    expect("Band", "--", Tone::neutral);
    expect("Channel width", "--", Tone::neutral);
    expect("PHY rate", "--", Tone::neutral);
    expect("Router ping", "12 ms", Tone::good);
    expect("ISP/public ping", "30 ms", Tone::good);

    // Channel 6 reads as 2.4 GHz, the width label includes the channel, and 866.7 Mbps is rounded
    // to 867.
    in.network = network(-60, -92, 6, 20);
    in.transmitRateMbps = 866.7;
    expect("Band", "2.4 GHz", Tone::neutral);
    expect("Channel width", "20 MHz (ch 6)", Tone::neutral);
    expect("PHY rate", "867 Mbps", Tone::neutral);
    // Channel 0 is still printed as "ch 0" rather than being treated as missing.
    in.network = network(-60, -92, 0, 40);
    expect("Channel width", "40 MHz (ch 0)", Tone::neutral);
}

TEST(BreakdownTest, ToneColoursComeFromThePalette) {
    // Each tone maps to the same palette or system colour in both schemes, resolved in the scheme
    // asked for.
    for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
        EXPECT_EQ(breakdown::toneColor(Tone::good, scheme), AppPalette::accent.resolved(scheme));
        EXPECT_EQ(breakdown::toneColor(Tone::warning, scheme), AppPalette::accentMedium.resolved(scheme));
        EXPECT_EQ(breakdown::toneColor(Tone::bad, scheme), AppPalette::critical.resolved(scheme));
        EXPECT_EQ(breakdown::toneColor(Tone::neutral, scheme),
                  ui::SystemColors::labelPrimary.resolved(scheme));
        EXPECT_EQ(breakdown::toneColor(Tone::unknown, scheme),
                  ui::SystemColors::labelSecondary.resolved(scheme));
    }
}

} // namespace
