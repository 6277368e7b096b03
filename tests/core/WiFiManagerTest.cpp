#include "core/ProductAnalytics.h"
#include "support/WiFiTestEnvironment.h"

#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using platform::SimAssociation;
using platform::WiFiEventType;
using testsupport::WiFiTestEnvironment;
using Status = platform::LocationAuthorization::Status;
using Trigger = NetworkQualityMonitor::RunTrigger;
using State = WiFiManager::ConnectionState;

SimAssociation office(int rssi = -55, std::optional<QString> bssid = QStringLiteral("aa:bb:cc:dd:ee:01")) {
    SimAssociation a;
    a.ssid = QStringLiteral("Office");
    a.bssid = std::move(bssid);
    a.rssi = rssi;
    a.noise = -92;
    return a;
}

QString trigger(const WiFiTestEnvironment::Event& e) {
    return std::get<QString>(e.value("trigger"));
}

TEST(WiFiManagerTest, LaunchOnAConnectedMachineFollowsEventsAndStartsTheFirstCheck) {
    WiFiTestEnvironment env;
    env.associate(office());
    WiFiManager& m = env.launch();

    EXPECT_EQ(env.wifi->registrationAttempts(),
              (std::vector<WiFiEventType>{WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange,
                                          WiFiEventType::PowerDidChange}));
    EXPECT_NE(env.wifi->delegate(), nullptr);
    EXPECT_EQ(m.qualityMonitor().ownerManager(), &m);
    EXPECT_TRUE(m.locationAuthorized());
    ASSERT_TRUE(m.currentNetwork());
    EXPECT_EQ(m.currentNetwork()->id, "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(m.currentNetwork()->ssid, "Office");
    EXPECT_EQ(m.connectionState(), State::connected);
    EXPECT_EQ(m.transmitRateMbps(), 866.7);
    EXPECT_TRUE(m.networks().isEmpty());
    EXPECT_FALSE(m.error());

    // The permission refresh starts the check; the initializer's own refresh finds it running.
    EXPECT_TRUE(m.qualityMonitor().isRunning());
    EXPECT_EQ(env.logged("Starting automatic quality test"),
              QStringList{"Starting automatic quality test | ssid=Office"});
    ASSERT_EQ(env.named("quality_check_started").size(), 1u);
    EXPECT_EQ(trigger(env.named("quality_check_started")[0]), "connection_change");

    // A further refresh (the launch one of the application) starts nothing while it runs.
    m.refreshStatus();
    EXPECT_EQ(env.named("quality_check_started").size(), 1u);
}

TEST(WiFiManagerTest, AFailedRegistrationLeavesTheManagerWithoutEvents) {
    WiFiTestEnvironment env;
    env.wifi->failRegistration(WiFiEventType::LinkDidChange, "Link monitoring refused");
    WiFiManager& m = env.launch();

    EXPECT_EQ(env.wifi->registrationAttempts(),
              (std::vector<WiFiEventType>{WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange}));
    EXPECT_EQ(env.wifi->delegate(), nullptr);
    const auto failures = env.platform.log->matching("Failed to start Wi-Fi monitoring");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Failed to start Wi-Fi monitoring | error=Link monitoring refused");
    EXPECT_EQ(failures[0].category, "wifi");
    EXPECT_EQ(failures[0].type, platform::UnifiedLog::Type::Error);

    // Joining a network now goes unnoticed until someone asks for a refresh.
    env.associate(office());
    env.wifi->fireEvent(WiFiEventType::SSIDDidChange);
    env.settle();
    EXPECT_FALSE(m.currentNetwork());
    m.refreshStatus();
    EXPECT_TRUE(m.currentNetwork());
}

TEST(WiFiManagerTest, EventsRefreshOnTheMainThread) {
    WiFiTestEnvironment env;
    WiFiManager& m = env.launch();
    EXPECT_FALSE(m.currentNetwork());
    EXPECT_FALSE(m.qualityMonitor().isRunning());

    QThread* refreshedOn = nullptr;
    QObject::connect(&m, &WiFiManager::currentNetworkChanged,
                     [&] { refreshedOn = QThread::currentThread(); });
    const int before = env.wifi->interfaceRequests();
    env.associate(office());
    for (auto type :
         {WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange, WiFiEventType::PowerDidChange})
        env.wifi->fireEvent(type);
    env.settle();

    EXPECT_EQ(env.wifi->interfaceRequests() - before, 3); // one refresh per event
    EXPECT_EQ(refreshedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(m.connectionState(), State::connected);
    EXPECT_EQ(env.named("quality_check_started").size(), 1u);
}

TEST(WiFiManagerTest, ANewSignalOnTheSameBssidIsStoredWithoutNotifying) {
    WiFiTestEnvironment env;
    env.associate(office(-55));
    WiFiManager& m = env.launch();
    QSignalSpy network(&m, &WiFiManager::currentNetworkChanged);
    QSignalSpy snapshot(&m.qualityMonitor(), &NetworkQualityMonitor::wifiSignalSnapshotChanged);

    SimAssociation weaker = office(-71);
    weaker.channel = platform::WiFiChannel{149, 2};
    env.associate(weaker);
    m.refreshStatus();
    EXPECT_EQ(network.count(), 0);
    EXPECT_EQ(snapshot.count(), 1);
    EXPECT_EQ(m.currentNetwork()->rssi, -71);
    EXPECT_EQ(m.currentNetwork()->channel, 149);
    EXPECT_EQ(m.currentNetwork()->channelWidth, 40);
    EXPECT_EQ(m.qualityMonitor().wifiSignalSnapshot()->rssi, -71);

    m.refreshStatus(); // nothing changed at all: the snapshot still notifies
    EXPECT_EQ(snapshot.count(), 2);

    env.associate(office(-60, QStringLiteral("aa:bb:cc:dd:ee:02")));
    m.refreshStatus();
    EXPECT_EQ(network.count(), 1);
    EXPECT_EQ(m.currentNetwork()->id, "aa:bb:cc:dd:ee:02");
}

TEST(WiFiManagerTest, TheCurrentNetworkIsBuiltFromTheInterface) {
    struct Case {
        std::optional<QString> bssid;
        double rate;
        std::optional<platform::WiFiChannel> channel;
        QString id;
        std::optional<double> rateMbps;
        int channelNumber;
        int width;
    };
    const std::vector<Case> cases{
        {std::nullopt, 0, std::nullopt, "current", std::nullopt, 0, 20},
        {QStringLiteral("11:22:33:44:55:66"), -5, platform::WiFiChannel{6, 1}, "11:22:33:44:55:66",
         std::nullopt, 6, 20},
        {QStringLiteral("11:22:33:44:55:67"), 1200.5, platform::WiFiChannel{37, 4}, "11:22:33:44:55:67",
         1200.5, 37, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        WiFiTestEnvironment env;
        SimAssociation a = office(-55, c.bssid);
        a.transmitRate = c.rate;
        a.channel = c.channel;
        env.associate(a);
        WiFiManager& m = env.launch();
        ASSERT_TRUE(m.currentNetwork());
        const Network& n = *m.currentNetwork();
        EXPECT_EQ(n.id, c.id);
        EXPECT_EQ(n.channel, c.channelNumber);
        EXPECT_EQ(n.channelWidth, c.width);
        EXPECT_TRUE(n.isKnown);
        EXPECT_EQ(m.transmitRateMbps(), c.rateMbps);
    }
}

TEST(WiFiManagerTest, TheCurrentNetworksSecurityIsWhatItsAccessPointOffers) {
    using Security = Network::SecurityType;
    struct Case {
        const char* what;
        std::optional<std::vector<int>> codes; // absent: the associated entry cannot be read
        Security security;
        const char* analytics;
    };
    const Case cases[] = {
        {"open", std::vector<int>{0}, Security::open, "open"},
        {"WPA2 Personal", std::vector<int>{4}, Security::wpa2, "wpa2"},
        {"WPA2 and WPA3 offered: the stronger", std::vector<int>{4, 11, 13}, Security::wpa3, "wpa3"},
        {"WPA2 Enterprise", std::vector<int>{9}, Security::enterprise, "enterprise"},
        {"no mode it knows", std::vector<int>{}, Security::unknown, "unknown"},
        {"no entry to read", std::nullopt, Security::unknown, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WiFiTestEnvironment env;
        SimAssociation a = office();
        a.securityCodes = c.codes;
        env.associate(a);
        WiFiManager& m = env.launch();
        ASSERT_TRUE(m.currentNetwork());
        EXPECT_EQ(m.currentNetwork()->security, c.security);
        EXPECT_TRUE(m.currentNetwork()->isKnown);
        EXPECT_EQ(ProductAnalytics::analyticsParameters(*m.currentNetwork()).value("network_security"),
                  AnalyticsValue(QString::fromLatin1(c.analytics)));
    }
}

TEST(WiFiManagerTest, WiFiSwitchedOffDuringACheckStopsItAndClearsTheScan) {
    WiFiTestEnvironment env;
    env.toolMode("block");
    env.associate(office());
    WiFiManager& m = env.launch();
    env.clock->advance(350ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.toolRuns() == 1; }, 30000));
    env.interface->setBroadcastScanResult(
        std::vector<platform::ScanEntry>{platform::simScanEntry("aa:00:00:00:00:01", "Cafe", -50)});
    m.scan(true);
    ASSERT_TRUE(env.waitForScan(m));
    ASSERT_EQ(m.networks().size(), 1);

    env.interface->setPowerOn(false);
    m.refreshStatus();
    EXPECT_FALSE(m.isPoweredOn());
    EXPECT_FALSE(m.qualityMonitor().isRunning());
    EXPECT_FALSE(m.currentNetwork());
    EXPECT_FALSE(m.transmitRateMbps());
    EXPECT_FALSE(m.qualityMonitor().wifiSignalSnapshot());
    EXPECT_TRUE(m.networks().isEmpty());
    EXPECT_TRUE(m.personalHotspots().isEmpty());
    EXPECT_FALSE(m.isScanning());
    EXPECT_FALSE(m.error());
    EXPECT_EQ(m.connectionState(), State::idle);
    ASSERT_EQ(env.named("quality_check_stopped").size(), 1u);
    EXPECT_EQ(trigger(env.named("quality_check_stopped")[0]), "connection_change");

    // Back on the same network: the refresh before saw Wi-Fi off, so a check starts.
    env.interface->setPowerOn(true);
    m.refreshStatus();
    EXPECT_EQ(m.connectionState(), State::connected);
    EXPECT_TRUE(m.qualityMonitor().isRunning());
    EXPECT_EQ(env.named("quality_check_started").size(), 2u);
}

TEST(WiFiManagerTest, LosingTheNetworkStopsTheCheckButSwitchingNetworksDoesNot) {
    WiFiTestEnvironment env;
    env.associate(office());
    WiFiManager& m = env.launch();
    ASSERT_TRUE(m.qualityMonitor().isRunning());

    SimAssociation cafe = office(-60, QStringLiteral("cc:00:00:00:00:01"));
    cafe.ssid = QStringLiteral("Cafe");
    env.associate(cafe);
    m.refreshStatus();
    EXPECT_EQ(m.currentNetwork()->ssid, "Cafe");
    EXPECT_TRUE(m.qualityMonitor().isRunning());
    EXPECT_EQ(env.named("quality_check_started").size(), 1u);
    EXPECT_TRUE(env.named("quality_check_stopped").empty());

    env.associate(std::nullopt);
    m.refreshStatus();
    EXPECT_TRUE(m.isPoweredOn());
    EXPECT_FALSE(m.qualityMonitor().isRunning());
    EXPECT_EQ(m.connectionState(), State::idle);
    EXPECT_EQ(env.named("quality_check_stopped").size(), 1u);
}

TEST(WiFiManagerTest, ASameNetworkRefreshAfterACheckFollowsTheInterval) {
    struct Case {
        double interval;
        bool starts;
    };
    for (const auto& c : std::vector<Case>{{7200, false}, {0, true}, {599.9, true}, {600, false}}) {
        SCOPED_TRACE(c.interval);
        WiFiTestEnvironment env;
        env.platform.defaults->setValue(AppSettings::checkEverySecondsKey, c.interval);
        env.associate(office());
        WiFiManager& m = env.launch();
        ASSERT_TRUE(env.finishCheck(m));
        // Ten minutes after the check ended the same network is still there.
        env.clock->advance(600s);
        const auto startedBefore = env.named("quality_check_started").size();
        env.platform.log->clear();
        m.refreshStatus();
        EXPECT_EQ(env.named("quality_check_started").size() - startedBefore, c.starts ? 1u : 0u);
        EXPECT_EQ(env.logged("Starting automatic quality test").size(), c.starts ? 1 : 0);
        if (c.starts) {
            EXPECT_EQ(trigger(env.named("quality_check_started").back()), "connection_change");
        }
    }
}

TEST(WiFiManagerTest, ThePeriodicLoopDecidesEveryMinute) {
    struct Case {
        double interval;
        std::size_t checksBy60;
        std::size_t checksBy120;
    };
    // The first check ends at 0.35 s: an interval of 119.65 s has passed exactly at the second pass.
    for (const auto& c : std::vector<Case>{{0, 1, 1}, {119.65, 1, 2}, {30, 2, 3}}) {
        SCOPED_TRACE(c.interval);
        WiFiTestEnvironment env;
        env.platform.defaults->setValue(AppSettings::checkEverySecondsKey, c.interval);
        env.associate(office());
        WiFiManager& m = env.launch();
        ASSERT_TRUE(env.finishCheck(m));
        env.clock->advance(59650ms - 1ms);
        EXPECT_EQ(env.named("quality_check_started").size(), 1u);
        env.clock->advance(1ms); // 60 s after launch
        EXPECT_EQ(env.named("quality_check_started").size(), c.checksBy60);
        ASSERT_TRUE(env.finishCheck(m));
        env.clock->advance(59650ms); // 120 s
        EXPECT_EQ(env.named("quality_check_started").size(), c.checksBy120);
        EXPECT_EQ(std::size_t(env.logged("Starting proactive background quality test").size()),
                  c.checksBy120 - 1);
        if (c.checksBy120 > 1) {
            EXPECT_EQ(trigger(env.named("quality_check_started").back()), "scheduled");
            EXPECT_EQ(env.logged("Starting proactive background quality test").front(),
                      "Starting proactive background quality test | ssid=Office");
        }
    }
}

TEST(WiFiManagerTest, WithNoCheckEverRunTheFirstPassStartsAScheduledCheckSilently) {
    WiFiTestEnvironment env;
    env.toolMode("block");
    WiFiManager& m = env.launch();
    // A check that is running when the network appears (as one from the popover may be) keeps the
    // refresh from starting another; stopped while its tool runs, it leaves no end time behind.
    m.qualityMonitor().start(Trigger::manual, 0);
    env.clock->advance(350ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.toolRuns() == 1; }, 30000));
    env.associate(office());
    m.refreshStatus();
    ASSERT_EQ(m.connectionState(), State::connected);
    m.qualityMonitor().stop();
    ASSERT_FALSE(m.qualityMonitor().lastTestTime());

    env.clock->advance(59650ms - 1ms);
    EXPECT_EQ(env.named("quality_check_started").size(), 1u);
    env.clock->advance(1ms);
    ASSERT_EQ(env.named("quality_check_started").size(), 2u);
    EXPECT_EQ(trigger(env.named("quality_check_started")[1]), "scheduled");
    EXPECT_TRUE(env.logged("Starting proactive background quality test").isEmpty());
    EXPECT_TRUE(env.logged("Starting automatic quality test").isEmpty());
}

TEST(WiFiManagerTest, LocationPermissionAtLaunch) {
    struct Case {
        Status status;
        bool authorized;
        int requests;
    };
    const std::vector<Case> cases{
        {Status::AuthorizedAlways, true, 0},     {Status::NotDetermined, false, 1},
        {Status::AuthorizedWhenInUse, false, 0}, {Status::Denied, false, 0},
        {Status::Restricted, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        WiFiTestEnvironment env;
        env.location->setStatus(c.status);
        WiFiManager& m = env.launch();
        env.settle();
        EXPECT_EQ(m.locationAuthorized(), c.authorized);
        EXPECT_EQ(env.location->requestCount(), c.requests);
        // Refreshes: the permission one (granted only) and the initializer's.
        EXPECT_EQ(env.wifi->interfaceRequests(), c.authorized ? 2 : 1);
    }
}

TEST(WiFiManagerTest, ALocationGrantRefreshesAndMayStartTheFirstCheck) {
    WiFiTestEnvironment env;
    env.location->setStatus(Status::NotDetermined);
    WiFiManager& m = env.launch(); // names are withheld until permission comes: not associated here
    EXPECT_FALSE(m.locationAuthorized());
    EXPECT_FALSE(m.qualityMonitor().isRunning());

    const int before = env.wifi->interfaceRequests();
    env.location->changeStatus(Status::Denied);
    env.settle();
    EXPECT_FALSE(m.locationAuthorized());
    EXPECT_EQ(env.wifi->interfaceRequests(), before);

    env.associate(office());
    env.location->changeStatus(Status::AuthorizedAlways);
    env.settle();
    EXPECT_TRUE(m.locationAuthorized());
    EXPECT_EQ(env.wifi->interfaceRequests(), before + 1);
    EXPECT_TRUE(m.qualityMonitor().isRunning());
    ASSERT_EQ(env.named("quality_check_started").size(), 1u);
    EXPECT_EQ(env.named("quality_check_started")[0].value("location_authorized"), AnalyticsValue(qint64{1}));

    env.location->changeStatus(Status::AuthorizedWhenInUse);
    env.settle();
    EXPECT_FALSE(m.locationAuthorized());
}

TEST(WiFiManagerTest, WithoutAnInterfaceEveryRefreshReportsItAndChangesNothingElse) {
    WiFiTestEnvironment env;
    env.wifi->setInterface(nullptr);
    WiFiManager& m = env.launch();
    m.refreshStatus();
    const auto lines = env.platform.log->matching("No Wi-Fi interface found");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].type, platform::UnifiedLog::Type::Error);
    EXPECT_EQ(lines[0].category, "wifi");
    EXPECT_EQ(m.error(), "No WiFi interface found");
    EXPECT_TRUE(m.isPoweredOn());
    EXPECT_EQ(m.connectionState(), State::idle);
    EXPECT_FALSE(m.qualityMonitor().isRunning());

    // The periodic loop keeps deciding on that state without touching the interface.
    const int requests = env.wifi->interfaceRequests();
    env.clock->advance(180s);
    EXPECT_EQ(env.wifi->interfaceRequests(), requests);
    EXPECT_TRUE(env.named("quality_check_started").empty());
}

TEST(WiFiManagerTest, TheDiagnosisCarriesMeasurementsOnlyForAFreshOrSucceededRun) {
    WiFiTestEnvironment env;
    env.associate(office());
    WiFiManager& m = env.launch();
    ConnectionDiagnosis d = m.currentDiagnosis();
    ASSERT_TRUE(d.signal);
    EXPECT_EQ(d.signal->rssi, -55);
    EXPECT_EQ(d.signal->noise, -92);
    EXPECT_FALSE(d.measurements); // running, no run yet

    ASSERT_TRUE(env.finishCheck(m));
    d = m.currentDiagnosis();
    ASSERT_TRUE(d.measurements);
    EXPECT_EQ(d.measurements->downloadMbps, 250);
    EXPECT_EQ(d.measurements->uploadMbps, 40);
    EXPECT_EQ(d.measurements->responsiveness, 1200);
    EXPECT_EQ(d.measurements->loadedLatencyP95Ms, 40);
    EXPECT_FALSE(d.measurements->observedHDStreamingTraffic);

    // A new check clears the run count: the older, still recent result no longer counts.
    m.qualityMonitor().start(Trigger::manual, 0);
    EXPECT_FALSE(m.currentDiagnosis().measurements);
    ASSERT_TRUE(env.finishCheck(m));
    EXPECT_TRUE(m.currentDiagnosis().measurements);

    // Stale after 1800 s.
    env.clock->advance(1801s);
    EXPECT_FALSE(m.currentDiagnosis().measurements);

    env.associate(std::nullopt);
    m.refreshStatus();
    EXPECT_FALSE(m.currentDiagnosis().signal);
}

} // namespace
