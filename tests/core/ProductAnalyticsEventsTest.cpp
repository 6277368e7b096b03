#include "core/AnalyticsToken.h"
#include "core/ProductAnalytics.h"
#include "support/WiFiTestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using testsupport::WiFiTestEnvironment;
using Event = WiFiTestEnvironment::Event;
using Trigger = NetworkQualityMonitor::RunTrigger;

platform::SimAssociation office() {
    platform::SimAssociation a;
    a.ssid = QStringLiteral("Office");
    a.bssid = QStringLiteral("aa:bb:cc:dd:ee:01");
    a.rssi = -55;
    a.noise = -95;
    a.channel = platform::WiFiChannel{36, 3};
    return a;
}

const AnalyticsParameters kIdleState{
    {"wifi_powered_on", qint64{1}},     {"location_authorized", qint64{1}},
    {"has_current_network", qint64{0}}, {"connection_state", QString("idle")},
    {"quality_running", qint64{0}},     {"has_fresh_quality_result", qint64{0}},
};

AnalyticsParameters with(AnalyticsParameters base, const AnalyticsParameters& own) {
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

TEST(ProductAnalyticsEventsTest, InterfaceEventsCarryTheStateAndTheirOwnParameters) {
    WiFiTestEnvironment env;
    WiFiManager& m = env.launch();
    env.events.clear();
    ProductAnalytics::trackPopoverViewed("user", &m);
    ProductAnalytics::trackPopoverDismissed("outside_interaction", &m);
    ProductAnalytics::trackSettingsOpened("popover_header", &m);
    ProductAnalytics::trackAdvancedInfoToggled(true, &m);
    ProductAnalytics::trackAdvancedInfoToggled(false, &m);
    ProductAnalytics::trackDiagnosticsCopied(&m);

    const std::vector<std::pair<QString, AnalyticsParameters>> expected{
        {"popover_viewed", {{"reason", QString("user")}, {"surface", QString("popover")}}},
        {"popover_dismissed", {{"reason", QString("outside_interaction")}, {"surface", QString("popover")}}},
        {"settings_opened", {{"source", QString("popover_header")}, {"surface", QString("settings")}}},
        {"advanced_info_toggled", {{"expanded", qint64{1}}, {"surface", QString("popover")}}},
        {"advanced_info_toggled", {{"expanded", qint64{0}}, {"surface", QString("popover")}}},
        {"diagnostics_copied", {{"surface", QString("popover")}}},
    };
    ASSERT_EQ(env.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(env.events[i].name, expected[i].first);
        // No current network: the six state parameters and no "network_" ones.
        EXPECT_EQ(env.events[i].parameters, with(kIdleState, expected[i].second));
    }

    ProductAnalytics::trackPopoverViewed("user", nullptr);
    EXPECT_EQ(env.events.back().parameters,
              (AnalyticsParameters{{"reason", QString("user")}, {"surface", QString("popover")}}));
}

TEST(ProductAnalyticsEventsTest, TheCurrentNetworkAddsItsParametersButNeverItsNameOrBssid) {
    WiFiTestEnvironment env;
    env.associate(office());
    WiFiManager& m = env.launch();
    env.events.clear();
    ProductAnalytics::trackWiFiScanStarted(true, &m);
    ASSERT_EQ(env.events.size(), 1u);
    const AnalyticsParameters expected{
        {"wifi_powered_on", qint64{1}},
        {"location_authorized", qint64{1}},
        {"has_current_network", qint64{1}},
        {"connection_state", QString("connected")},
        {"quality_running", qint64{1}},
        {"has_fresh_quality_result", qint64{0}},
        {"network_band", QString("5")},
        {"network_security", QString("wpa2")},
        {"network_known", qint64{1}},
        {"network_signal_bars", qint64{3}},
        {"network_signal_quality", QString("good")},
        {"network_snr_bucket", QString("excellent")},
        {"network_channel_width", qint64{80}},
        {"network_speed_tier", QString("fast")},
        {"force", qint64{1}},
    };
    EXPECT_EQ(env.events[0].parameters, expected);
}

TEST(ProductAnalyticsEventsTest, LaunchEventReportsTheDeveloperMachineAndConsent) {
    struct Case {
        std::optional<QByteArray> marker;
        std::optional<bool> setting;
        qint64 developer;
        qint64 collecting;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, 0, 1},
        {std::nullopt, false, 0, 0},
        {QByteArray(""), true, 1, 1},
        {QByteArray("analytics_collection=off\n"), true, 1, 0},
    };
    for (const auto& c : cases) {
        WiFiTestEnvironment env;
        QFile::remove(env.platform.home.path() + "/app/dev.txt");
        if (c.marker)
            env.platform.placeMarkerBesideBundle(*c.marker);
        if (c.setting)
            env.platform.defaults->setValue(AppSettings::analyticsCollectionEnabledKey, *c.setting);
        WiFiManager& m = env.launch();
        ProductAnalytics::trackAppLaunch(&m, AppDiagnostics::shared());
        const auto launch = env.named("app_launch");
        ASSERT_EQ(launch.size(), 1u);
        EXPECT_EQ(launch[0].parameters, with(kIdleState, {{"developer_machine", c.developer},
                                                          {"analytics_collection_enabled", c.collecting}}));
    }
}

TEST(ProductAnalyticsEventsTest, ACompletedCheckReportsItsFiguresOverTheState) {
    WiFiTestEnvironment env;
    env.associate(office());
    WiFiManager& m = env.launch();
    ASSERT_TRUE(env.finishCheck(m));

    const auto started = env.named("quality_check_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].value("trigger"), AnalyticsValue(QString("connection_change")));
    EXPECT_EQ(started[0].value("retry_attempt"), AnalyticsValue(qint64{0}));
    EXPECT_EQ(started[0].value("source"), AnalyticsValue(QString("apple_networkquality")));
    EXPECT_EQ(started[0].value("quality_running"), AnalyticsValue(qint64{1}));

    const auto completed = env.named("quality_check_completed");
    ASSERT_EQ(completed.size(), 1u);
    const Event& e = completed[0];
    // The finished check overrides the state read while it was still running.
    EXPECT_EQ(e.value("quality_running"), AnalyticsValue(qint64{0}));
    EXPECT_EQ(e.value("has_fresh_quality_result"), AnalyticsValue(qint64{1}));
    EXPECT_EQ(e.value("has_current_network"), AnalyticsValue(qint64{1}));
    EXPECT_EQ(e.value("trigger"), AnalyticsValue(QString("connection_change")));
    EXPECT_EQ(e.value("duration_ms"), AnalyticsValue(qint64{350}));
    EXPECT_EQ(e.value("download_mbps"), AnalyticsValue(250.0));
    EXPECT_EQ(e.value("upload_mbps"), AnalyticsValue(40.0));
    EXPECT_EQ(e.value("responsiveness"), AnalyticsValue(qint64{1200}));
    EXPECT_EQ(e.value("base_latency_ms"), AnalyticsValue(15.0));
    EXPECT_EQ(e.value("loaded_latency_p95_ms"), AnalyticsValue(40.0));
    EXPECT_EQ(e.value("successful_runs"), AnalyticsValue(qint64{1}));
    EXPECT_EQ(e.value("vpn_active"), AnalyticsValue(qint64{0}));
    EXPECT_EQ(e.value("vpn_interface_count"), AnalyticsValue(qint64{0}));
    const NetworkQualityMonitor& q = m.qualityMonitor();
    EXPECT_EQ(e.value("reliability_score"),
              AnalyticsValue(roundedToTwoDecimals(std::clamp(q.reliabilityScore() / 10, 0.0, 10.0))));
    EXPECT_EQ(e.value("confidence_score"), AnalyticsValue(roundedToTwoDecimals(q.confidenceScore())));
    EXPECT_EQ(e.value("captive_portal"),
              AnalyticsValue(NetworkQualityMonitor::text(q.captivePortalStatus())));
    EXPECT_EQ(e.parameters.size(), 14 + 24 - 2); // state with network, own parameters, two keys shared
}

TEST(ProductAnalyticsEventsTest, FailedAndStoppedChecksReportTheirTrigger) {
    WiFiTestEnvironment env;
    env.toolMode("fail");
    env.associate(office());
    WiFiManager& m = env.launch();
    ASSERT_TRUE(env.finishCheck(m));
    env.clock->advance(2s); // the one retry, through its own cross-traffic sample
    env.clock->advance(350ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.named("quality_check_failed").size() == 2; }, 30000));
    env.clock->advance(10s);
    const auto failed = env.named("quality_check_failed");
    ASSERT_EQ(failed.size(), 2u);
    for (qint64 attempt : {0, 1}) {
        const Event& e = failed[std::size_t(attempt)];
        EXPECT_EQ(e.value("trigger"), AnalyticsValue(QString("connection_change")));
        EXPECT_EQ(e.value("retry_attempt"), AnalyticsValue(attempt));
        EXPECT_EQ(e.value("had_previous_result"), AnalyticsValue(qint64{0}));
        EXPECT_EQ(e.value("quality_running"), AnalyticsValue(qint64{0}));
    }
    EXPECT_EQ(env.named("quality_check_started").size(), 2u);

    // Stopped while its tool runs, a check still completes, but without a duration.
    env.toolMode("block");
    m.qualityMonitor().start(Trigger::manual, 0);
    env.clock->advance(350ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.toolRuns() == 3; }, 30000));
    env.associate(std::nullopt);
    m.refreshStatus();
    const auto stopped = env.named("quality_check_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].value("trigger"), AnalyticsValue(QString("manual")));
    EXPECT_EQ(stopped[0].value("has_current_network"), AnalyticsValue(qint64{0}));
    env.tools.writeFile("release", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !env.named("quality_check_completed").empty(); }, 30000));
    EXPECT_FALSE(env.named("quality_check_completed")[0].parameters.contains("duration_ms"));
    EXPECT_EQ(env.named("quality_check_completed")[0].value("trigger"), AnalyticsValue(QString("manual")));
}

TEST(ProductAnalyticsEventsTest, ACheckIsDeliveredEndToEndToTheCollectionEndpoint) {
    WiFiTestEnvironment env;
    testsupport::LocalHttpServer server(testsupport::LocalHttpServer::Mode::Tls);
    ASSERT_TRUE(server.listen());
    server.handler = [](const testsupport::RecordedRequest&) {
        return testsupport::CannedResponse{204, "No Content", {}, {}};
    };
    env.associate(office());
    WiFiManager& m = env.launch(AppAnalytics::Configuration{server.hostAndPort(), "G-TEST",
                                                            "s3cr3tApiSecretValue22", "corvane.test"});
    ASSERT_TRUE(env.finishCheck(m));
    EXPECT_EQ(env.eventNames(), (QStringList{"quality_check_started", "quality_check_completed"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() >= 2; }, 15000));

    QMap<QString, QJsonObject> byName;
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.target.startsWith("/mp/collect?measurement_id=G-TEST&api_secret="));
        const QJsonObject event =
            QJsonDocument::fromJson(request.body).object().value("events").toArray()[0].toObject();
        byName.insert(event.value("name").toString(), event.value("params").toObject());
    }
    ASSERT_EQ(byName.keys(), (QStringList{"quality_check_completed", "quality_check_started"}));
    const QJsonObject started = byName["quality_check_started"];
    EXPECT_EQ(started.value("trigger").toString(), "connection_change");
    EXPECT_EQ(started.value("retry_attempt").toInt(), 0);
    EXPECT_EQ(started.value("source").toString(), "apple_networkquality");
    EXPECT_EQ(started.value("quality_running").toInt(), 1);
    EXPECT_EQ(started.value("network_snr_bucket").toString(), "excellent");
    EXPECT_EQ(started.value("platform").toString(), "macOS");
    EXPECT_EQ(started.value("site_domain").toString(), "corvane.test");

    const QJsonObject completed = byName["quality_check_completed"];
    EXPECT_EQ(completed.value("trigger").toString(), "connection_change");
    EXPECT_EQ(completed.value("duration_ms").toInt(), 350);
    EXPECT_EQ(completed.value("download_mbps").toDouble(), 250);
    EXPECT_EQ(completed.value("upload_mbps").toDouble(), 40);
    EXPECT_EQ(completed.value("responsiveness").toInt(), 1200);
    EXPECT_EQ(completed.value("quality_running").toInt(), 0);
    EXPECT_EQ(completed.value("has_fresh_quality_result").toInt(), 1);
    EXPECT_EQ(completed.value("network_band").toString(), "5");
    for (const QJsonObject& params : {started, completed})
        for (auto it = params.begin(); it != params.end(); ++it) {
            EXPECT_NE(it.value().toString(), "Office") << it.key().toStdString();
            EXPECT_NE(it.value().toString(), "aa:bb:cc:dd:ee:01") << it.key().toStdString();
        }
}

} // namespace
