#include "support/QStringPrinter.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/ConnectionBreakdownView.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/MetricInfoPopoverButton.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using Tone = MenuContent::MetricTone;
using Issue = NetworkQualityMonitor::ConnectionIssue;
using Portal = NetworkQualityMonitor::CaptivePortalStatus;
using Workload = NetworkQualityMonitor::WorkloadState;
using Inputs = MenuContent::BreakdownInputs;

Network network(int rssi, int noise, int channel = 36, int width = 80) {
    Network n;
    n.id = QStringLiteral("office");
    n.ssid = QStringLiteral("Office");
    n.rssi = rssi;
    n.noise = noise;
    n.channel = channel;
    n.channelWidth = width;
    return n;
}

ConnectionDiagnosis withSignal(std::optional<int> rssi) {
    ConnectionDiagnosis d;
    if (rssi)
        d.signal = ConnectionDiagnosis::Signal{*rssi, -92};
    return d;
}

MenuContent::MetricRowModel row(const Inputs& in, const QString& title) {
    for (const auto& card : MenuContent::connectionBreakdownCards(in))
        for (const auto& r : card.rows)
            if (r.title == title)
                return r;
    ADD_FAILURE() << "no row " << title.toStdString();
    return {};
}

TEST(BreakdownTest, CardsAndRowsComeInTheirFixedOrder) {
    const auto cards = MenuContent::connectionBreakdownCards(Inputs{});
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

TEST(BreakdownTest, SNRGradesAndTonesAtTheirBoundaries) {
    struct Case {
        int rssi, noise;
        const char* label;
        Tone tone;
    };
    const Case cases[] = {
        {-52, -92, "40 dB \u00B7 Excellent", Tone::good},
        {-53, -92, "39 dB \u00B7 Good", Tone::good},
        {-67, -92, "25 dB \u00B7 Good", Tone::good},
        {-68, -92, "24 dB \u00B7 Usable", Tone::warning},
        {-77, -92, "15 dB \u00B7 Usable", Tone::warning},
        {-78, -92, "14 dB \u00B7 Noisy", Tone::bad},
        // No noise figure: the SNR is the RSSI itself.
        {-55, 0, "-55 dB \u00B7 Noisy", Tone::bad},
    };
    for (const Case& c : cases) {
        const auto n = std::optional<Network>(network(c.rssi, c.noise));
        EXPECT_EQ(MenuContent::wifiSNRLabel(n), QString::fromUtf8(c.label)) << c.rssi << " " << c.noise;
        EXPECT_EQ(MenuContent::snrTone(n), c.tone) << c.rssi << " " << c.noise;
    }
    EXPECT_EQ(MenuContent::wifiSignalAndNoiseLabel(network(-60, -92)), QStringLiteral("-60 / -92 dBm"));
}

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
        if (title == "Router ping")
            in.gatewayLatencyMs = c.value;
        else if (title == "ISP/public ping")
            in.internetLatencyMs = c.value;
        else if (title == "DNS response")
            in.dnsLookupMs = c.value;
        else if (title == "Loaded latency")
            in.loadedLatencyP95Ms = c.value.value_or(0);
        else if (title == "Packet loss to router")
            in.gatewayPacketLossPercent = c.value;
        else
            in.internetPacketLossPercent = c.value;
        const auto r = row(in, title);
        EXPECT_EQ(r.value, QString::fromUtf8(c.text)) << c.title << " " << c.value.value_or(-99);
        EXPECT_EQ(r.tone, c.tone) << c.title << " " << c.value.value_or(-99);
    }
}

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
        const auto got = MenuContent::pathDiagnosis(c.issue, c.gateway, c.internet, withSignal(c.rssi));
        EXPECT_EQ(got, (MenuContent::PathDiagnosis{QString::fromUtf8(c.label), c.tone})) << c.label;
    }
}

TEST(BreakdownTest, VPNLabelShowsAtMostTwoTunnelNamesOfAnActiveTunnel) {
    const QStringList three{"utun3", "wg0", "tun1"};
    EXPECT_EQ(MenuContent::vpnWorkloadLabel(Workload::vpn, true, three),
              QStringLiteral("VPN/tunnel active (utun3, wg0)"));
    EXPECT_EQ(MenuContent::vpnWorkloadLabel(Workload::vpnBusy, true, {"wg0"}),
              QStringLiteral("VPN/tunnel + app traffic (wg0)"));
    EXPECT_EQ(MenuContent::vpnWorkloadLabel(Workload::vpn, true, {}), QStringLiteral("VPN/tunnel active"));
    EXPECT_EQ(MenuContent::vpnWorkloadLabel(Workload::busy, false, three), QStringLiteral("Apps competing"));

    const std::pair<Workload, Tone> tones[] = {{Workload::quiet, Tone::good},
                                               {Workload::busy, Tone::warning},
                                               {Workload::vpn, Tone::warning},
                                               {Workload::vpnBusy, Tone::bad}};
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
    for (const auto& [status, text, tone] : cases) {
        Inputs in;
        in.captivePortalStatus = status;
        EXPECT_EQ(row(in, "Captive portal"),
                  (MenuContent::MetricRowModel{"Captive portal", text,
                                               "person.crop.circle.badge.questionmark", tone}));
    }
}

TEST(BreakdownTest, NotConnectedShowsDashesButKeepsTheMonitorsFigures) {
    Inputs in;
    in.gatewayLatencyMs = 12;
    in.internetLatencyMs = 30;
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

    in.network = network(-60, -92, 6, 20);
    in.transmitRateMbps = 866.7;
    expect("Band", "2.4 GHz", Tone::neutral);
    expect("Channel width", "20 MHz (ch 6)", Tone::neutral);
    expect("PHY rate", "867 Mbps", Tone::neutral);
    in.network = network(-60, -92, 0, 40);
    expect("Channel width", "40 MHz (ch 0)", Tone::neutral);
}

TEST(BreakdownTest, ToneColoursComeFromThePalette) {
    for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
        EXPECT_EQ(MenuContent::toneColor(Tone::good, scheme), AppPalette::accent.resolved(scheme));
        EXPECT_EQ(MenuContent::toneColor(Tone::warning, scheme), AppPalette::accentMedium.resolved(scheme));
        EXPECT_EQ(MenuContent::toneColor(Tone::bad, scheme), AppPalette::critical.resolved(scheme));
        EXPECT_EQ(MenuContent::toneColor(Tone::neutral, scheme),
                  ui::SystemColors::labelPrimary.resolved(scheme));
        EXPECT_EQ(MenuContent::toneColor(Tone::unknown, scheme),
                  ui::SystemColors::labelSecondary.resolved(scheme));
    }
}

// The rows are updated in place: an open explanation survives new figures and a new appearance.
TEST(BreakdownTest, ViewUpdatesRowsInPlaceAndKeepsAnOpenExplanation) {
    ConnectionBreakdownView view;
    view.resize(316, 600);
    view.show();

    Inputs in;
    in.gatewayLatencyMs = 69.6;
    view.render(MenuContent::connectionBreakdownCards(in), ui::ColorScheme::light);

    QWidget* routerRow = view.findChild<QWidget*>(QStringLiteral("metricRow:Router ping"));
    ASSERT_NE(routerRow, nullptr);
    auto* value = routerRow->findChild<QLabel*>(QStringLiteral("metricValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), QStringLiteral("70 ms"));
    EXPECT_EQ(value->palette().color(QPalette::WindowText),
              AppPalette::accent.resolved(ui::ColorScheme::light));

    auto* info = routerRow->findChild<MenuContent::MetricInfoPopoverButton*>();
    ASSERT_NE(info, nullptr);
    info->togglePopover();
    ASSERT_TRUE(info->isPresented());

    in.gatewayLatencyMs = 150;
    view.render(MenuContent::connectionBreakdownCards(in), ui::ColorScheme::dark);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("metricRow:Router ping")), routerRow);
    EXPECT_EQ(value->text(), QStringLiteral("150 ms"));
    EXPECT_EQ(value->palette().color(QPalette::WindowText),
              AppPalette::critical.resolved(ui::ColorScheme::dark));
    EXPECT_TRUE(info->isPresented());
    EXPECT_TRUE(info->popup()->isVisible());

    // Every row carries its explanation button.
    EXPECT_EQ(view.findChildren<MenuContent::MetricInfoPopoverButton*>().size(), 14);
    EXPECT_FALSE(view.grab().isNull());
    info->togglePopover();
}

// The view reads the live manager and the diagnosis it is handed.
TEST(BreakdownTest, ViewReadsTheManagerItRenders) {
    testsupport::WiFiTestEnvironment env;
    platform::SimAssociation office;
    office.rssi = -55;
    office.noise = -92;
    env.associate(office);
    WiFiManager& manager = env.launch();
    ASSERT_TRUE(manager.currentNetwork());

    ConnectionBreakdownView view;
    view.render(manager, manager.currentDiagnosis(), ui::ColorScheme::light);
    const auto value = [&](const QString& title) {
        auto* row = view.findChild<QWidget*>(QStringLiteral("metricRow:") + title);
        return row ? row->findChild<QLabel*>(QStringLiteral("metricValue"))->text() : QString();
    };
    EXPECT_EQ(value("SNR"), QString::fromUtf8("37 dB · Good"));
    EXPECT_EQ(value("Signal / noise"), QStringLiteral("-55 / -92 dBm"));
    EXPECT_EQ(value("Band"), QStringLiteral("5 GHz"));
    EXPECT_EQ(value("Channel width"), QStringLiteral("80 MHz (ch 36)"));
    EXPECT_EQ(value("PHY rate"), QStringLiteral("867 Mbps"));
    EXPECT_EQ(value("Captive portal"), QStringLiteral("Not checked"));
    EXPECT_EQ(view.shownCards()[1].rows[1].tone, Tone::good);

    // Without a network and without a signal the Wi-Fi card falls back to dashes.
    env.associate(std::nullopt);
    manager.refreshStatus();
    env.settle();
    ASSERT_FALSE(manager.currentNetwork());
    view.render(manager, manager.currentDiagnosis(), ui::ColorScheme::light);
    EXPECT_EQ(value("SNR"), QStringLiteral("--"));
    EXPECT_EQ(value("PHY rate"), QStringLiteral("--"));
    EXPECT_EQ(view.shownCards()[1].rows[1].tone, Tone::unknown);
}

} // namespace
