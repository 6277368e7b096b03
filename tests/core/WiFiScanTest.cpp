#include "support/WiFiTestEnvironment.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using platform::ScanEntry;
using platform::ScanResult;
using platform::simScanEntry;
using testsupport::WiFiTestEnvironment;
using Status = platform::LocationAuthorization::Status;

ScanResult found(std::vector<ScanEntry> entries) {
    return ScanResult(std::move(entries));
}

QStringList names(const QList<Network>& networks) {
    QStringList out;
    for (const auto& n : networks)
        out << n.ssid;
    return out;
}

QStringList directedNames(const platform::SimWiFiInterface& interface) {
    QStringList out;
    for (const auto& call : interface.scanCalls())
        if (call.ssid)
            out << QString::fromUtf8(*call.ssid);
    return out;
}

struct ScanFixture : ::testing::Test {
    WiFiTestEnvironment env;
    WiFiManager* m = nullptr;

    void launch() { m = &env.launch(); }
    void scan(bool force) {
        m->scan(force);
        ASSERT_TRUE(env.waitForScan(*m));
    }
    std::vector<WiFiTestEnvironment::Event> scanEvents() const {
        std::vector<WiFiTestEnvironment::Event> out;
        for (const auto& e : env.events)
            if (e.name.startsWith("wifi_scan_"))
                out.push_back(e);
        return out;
    }
};

TEST_F(ScanFixture, APublishedScanIsReusedForUnder300Seconds) {
    env.interface->setBroadcastScanResult(found({simScanEntry("aa:00:00:00:00:01", "Cafe", -50)}));
    launch();
    scan(false);
    EXPECT_EQ(m->lastScanTime(), env.clock->now());
    EXPECT_EQ(env.interface->scanCalls().size(), 1u);

    env.clock->advance(299s);
    m->scan(false);
    EXPECT_FALSE(m->isScanning());
    EXPECT_EQ(env.interface->scanCalls().size(), 1u);
    EXPECT_EQ(env.logged("Reusing cached Wi-Fi scan results").size(), 1);
    const auto skipped = env.named("wifi_scan_skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].value("reason"), AnalyticsValue(QString("cache_hit")));
    EXPECT_EQ(skipped[0].value("force"), AnalyticsValue(qint64{0}));

    env.clock->advance(1s);
    scan(false);
    EXPECT_EQ(env.interface->scanCalls().size(), 2u);
    scan(true); // forced: always scans
    EXPECT_EQ(env.interface->scanCalls().size(), 3u);
    EXPECT_EQ(env.named("wifi_scan_completed").size(), 3u);
}

TEST_F(ScanFixture, AScanThatFoundNothingIsNeverReused) {
    launch();
    scan(false);
    env.clock->advance(10s);
    scan(false);
    EXPECT_EQ(env.interface->scanCalls().size(), 2u);
    const auto completed = env.named("wifi_scan_completed");
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[1].value("network_count"), AnalyticsValue(qint64{0}));
    EXPECT_EQ(completed[1].value("hidden_only_results"), AnalyticsValue(qint64{0}));
    EXPECT_FALSE(m->error());
}

TEST_F(ScanFixture, ResultsAreSortedFilteredAndMarkedKnown) {
    env.interface->setPreferredNetworkNames({"Home"});
    env.interface->setNetworkProfiles(
        std::vector<platform::SavedProfile>{{QStringLiteral("Work")}, {std::nullopt}});
    env.interface->setBroadcastScanResult(found({
        simScanEntry("aa:00:00:00:00:01", "cafe", -70),
        simScanEntry("aa:00:00:00:00:02", "Home", -65),
        simScanEntry("aa:00:00:00:00:03", "Cafe", -50),
        simScanEntry("aa:00:00:00:00:04", std::nullopt, -30),
        simScanEntry("aa:00:00:00:00:05", "  ", -35),
        simScanEntry("aa:00:00:00:00:06", "<HIDDEN>", -36),
        simScanEntry("aa:00:00:00:00:07", "Work", -65),
        simScanEntry("aa:00:00:00:00:08", "Other", -80),
    }));
    // The system cache repeats one network and adds one.
    env.interface->setCachedScanResults(std::vector<ScanEntry>{
        simScanEntry("aa:00:00:00:00:02", "Home", -64), simScanEntry("aa:00:00:00:00:09", "Lobby", -65)});
    launch();
    scan(true);

    // Equal signals keep the order they were found in.
    EXPECT_EQ(names(m->networks()), (QStringList{"Cafe", "Home", "Work", "Lobby", "Other"}));
    EXPECT_EQ(m->networks()[0].rssi, -50);
    std::map<QString, bool> known;
    for (const auto& n : m->networks())
        known[n.ssid] = n.isKnown;
    EXPECT_EQ(known,
              (std::map<QString, bool>{
                  {"Cafe", false}, {"Home", true}, {"Work", true}, {"Lobby", false}, {"Other", false}}));
    EXPECT_FALSE(m->error());
    EXPECT_EQ(env.logged("Wi-Fi scan complete"), QStringList{"Wi-Fi scan complete | hotspots=0 networks=5"});
    // The scans ran off the main thread.
    for (const auto& call : env.interface->scanCalls()) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_TRUE(call.includeHidden);
    }
}

TEST_F(ScanFixture, TwoIPhonesGiveOneHotspotMatchedToTheLaterOne) {
    env.interface->setBroadcastScanResult(found({
        simScanEntry("bb:00:00:00:00:01", "iPhone", -60),
        simScanEntry("bb:00:00:00:00:02", " iPhone ", -40),
        simScanEntry("bb:00:00:00:00:03", "Office", -45),
    }));
    launch();
    scan(false);
    EXPECT_EQ(names(m->networks()), (QStringList{" iPhone ", "Office", "iPhone"}));
    ASSERT_EQ(m->personalHotspots().size(), 1);
    const auto& hotspot = m->personalHotspots()[0];
    EXPECT_EQ(hotspot.ssid, "iPhone");
    EXPECT_EQ(hotspot.id(), "iphone");
    ASSERT_TRUE(hotspot.matchedNetwork);
    EXPECT_EQ(hotspot.matchedNetwork->id, "bb:00:00:00:00:01");
    const auto completed = env.named("wifi_scan_completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].value("network_count"), AnalyticsValue(qint64{3}));
    EXPECT_EQ(completed[0].value("hotspot_count"), AnalyticsValue(qint64{1}));
}

TEST(WiFiScanTest, UnnamedResultsNeedLocationPermission) {
    for (Status status : {Status::Denied, Status::AuthorizedAlways}) {
        SCOPED_TRACE(int(status));
        WiFiTestEnvironment env;
        env.location->setStatus(status);
        env.interface->setBroadcastScanResult(found(
            {simScanEntry(std::nullopt, std::nullopt, -50), simScanEntry(std::nullopt, std::nullopt, -60),
             simScanEntry("cc:00:00:00:00:01", "Hidden Network", -70)}));
        WiFiManager& m = env.launch();
        m.scan(false);
        ASSERT_TRUE(env.waitForScan(m));
        EXPECT_TRUE(m.networks().isEmpty());
        const bool authorized = status == Status::AuthorizedAlways;
        EXPECT_EQ(m.error(),
                  authorized ? std::nullopt : std::optional<QString>("Location Services required"));
        EXPECT_TRUE(m.lastScanTime());
        const auto completed = env.named("wifi_scan_completed");
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].value("hidden_only_results"), AnalyticsValue(qint64{1}));
        EXPECT_EQ(completed[0].value("location_authorized"), AnalyticsValue(qint64{authorized ? 1 : 0}));
    }
}

TEST(WiFiScanTest, ABroadcastFailureKeepsTheNetworksAndReportsItsText) {
    struct Case {
        platform::Error error;
        QString text;
        QString reason;
    };
    const std::vector<Case> cases{
        {platform::simLocationError(), "Location Services required", "location_services_required"},
        {{platform::kWiFiErrorDomain, -3903, QString::fromUtf8("Résumé busy")},
         QString::fromUtf8("WiFi error: Résumé busy"),
         "wifi_error__r_sum__busy"},
        {{"NSPOSIXErrorDomain", 60, "Operation timed out"},
         "Scan failed: Operation timed out",
         "scan_failed__operation_timed_out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        WiFiTestEnvironment env;
        env.interface->setBroadcastScanResult(found({simScanEntry("dd:00:00:00:00:01", "iPhone", -50)}));
        WiFiManager& m = env.launch();
        m.scan(true);
        ASSERT_TRUE(env.waitForScan(m));
        const auto lastScan = m.lastScanTime();
        env.clock->advance(5s);

        env.interface->setBroadcastScanResult(c.error);
        m.scan(true);
        ASSERT_TRUE(env.waitForScan(m));
        EXPECT_EQ(m.error(), c.text);
        EXPECT_EQ(names(m.networks()), QStringList{"iPhone"});
        EXPECT_TRUE(m.personalHotspots().isEmpty());
        EXPECT_EQ(m.lastScanTime(), lastScan);
        const auto warnings = env.platform.log->matching("Wi-Fi scan failed");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, "Wi-Fi scan failed | error=" + c.text);
        EXPECT_EQ(warnings[0].type, platform::UnifiedLog::Type::Error);
        const auto failed = env.named("wifi_scan_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].value("reason"), AnalyticsValue(c.reason));
        EXPECT_EQ(failed[0].value("force"), AnalyticsValue(qint64{1}));
        // Only the broadcast ran: nothing of the body follows a failure.
        EXPECT_EQ(env.interface->scanCalls().size(), 2u);
    }
}

TEST(WiFiScanTest, DirectedScansLookForHotspotNamesNotYetSeen) {
    struct Case {
        const char* label;
        std::vector<QString> preferred;
        std::vector<QString> profiles;
        std::vector<QString> broadcastNames;
        QStringList directed;
    };
    const std::vector<Case> cases{
        {"saved profile", {"Home"}, {"Pixel 8", "Work"}, {"Home"}, {"Pixel 8"}},
        {"already seen", {"Home"}, {"Pixel 8"}, {"Pixel 8"}, {}},
        {"seen only in another case", {"Home"}, {"Pixel 8"}, {"pixel 8"}, {"Pixel 8"}},
        {"preferred first", {"Home", "Galaxy Tab", "iPhone"}, {"Pixel 8"}, {}, {"Galaxy Tab", "iPhone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WiFiTestEnvironment env;
        env.interface->setPreferredNetworkNames(c.preferred);
        std::vector<platform::SavedProfile> profiles;
        for (const auto& name : c.profiles)
            profiles.push_back({name});
        env.interface->setNetworkProfiles(profiles);
        std::vector<ScanEntry> broadcast;
        int i = 0;
        for (const auto& name : c.broadcastNames)
            broadcast.push_back(simScanEntry(QStringLiteral("ee:00:00:00:00:0%1").arg(++i), name, -60));
        env.interface->setBroadcastScanResult(found(broadcast));
        WiFiManager& m = env.launch();
        m.scan(false);
        ASSERT_TRUE(env.waitForScan(m));
        EXPECT_EQ(directedNames(*env.interface), c.directed);
    }
}

TEST(WiFiScanTest, ADirectedScanAddsWhatItFindsAndItsFailureIsIgnored) {
    WiFiTestEnvironment env;
    env.interface->setPreferredNetworkNames({"Pixel 8", "iPad"});
    env.interface->setDirectedScanResult("Pixel 8",
                                         found({simScanEntry("ff:00:00:00:00:01", "Pixel 8", -58)}));
    env.interface->setDirectedScanResult("iPad", platform::Error{"NSPOSIXErrorDomain", 5, "I/O error"});
    WiFiManager& m = env.launch();
    m.scan(false);
    ASSERT_TRUE(env.waitForScan(m));
    EXPECT_EQ(directedNames(*env.interface), (QStringList{"Pixel 8", "iPad"}));
    ASSERT_EQ(m.networks().size(), 1);
    EXPECT_TRUE(m.networks()[0].isKnown);
    ASSERT_EQ(m.personalHotspots().size(), 1);
    EXPECT_EQ(m.personalHotspots()[0].ssid, "Pixel 8");
    EXPECT_FALSE(m.error());
    EXPECT_TRUE(env.named("wifi_scan_failed").empty());
}

TEST(WiFiScanTest, GatesAnswerBeforeAnyScan) {
    {
        WiFiTestEnvironment env;
        env.wifi->setInterface(nullptr);
        WiFiManager& m = env.launch();
        m.scan(true);
        EXPECT_EQ(m.error(), "No WiFi interface");
        EXPECT_EQ(env.logged("Unable to scan without a Wi-Fi interface").size(), 1);
        const auto failed = env.named("wifi_scan_failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].value("reason"), AnalyticsValue(QString("no_wifi_interface")));
        EXPECT_EQ(failed[0].value("force"), AnalyticsValue(qint64{1}));
    }
    {
        WiFiTestEnvironment env;
        env.interface->setPowerOn(false);
        WiFiManager& m = env.launch();
        m.scan(false);
        EXPECT_EQ(m.error(), "WiFi is off");
        EXPECT_EQ(env.logged("Skipping Wi-Fi scan because power is off").size(), 1);
        const auto skipped = env.named("wifi_scan_skipped");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].value("reason"), AnalyticsValue(QString("wifi_power_off")));
        EXPECT_EQ(skipped[0].value("wifi_powered_on"), AnalyticsValue(qint64{0}));
        EXPECT_TRUE(env.interface->scanCalls().empty());
    }
    {
        WiFiTestEnvironment env;
        env.interface->holdScans();
        WiFiManager& m = env.launch();
        m.scan(false);
        ASSERT_TRUE(env.interface->waitForScans(1));
        EXPECT_TRUE(m.isScanning());
        EXPECT_EQ(env.logged("Starting Wi-Fi scan"), QStringList{"Starting Wi-Fi scan | force=false"});
        m.scan(true);
        const auto skipped = env.named("wifi_scan_skipped");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].value("reason"), AnalyticsValue(QString("already_scanning")));
        EXPECT_EQ(skipped[0].value("force"), AnalyticsValue(qint64{1}));
        env.interface->releaseScans();
        ASSERT_TRUE(env.waitForScan(m));
        EXPECT_EQ(env.interface->scanCalls().size(), 1u);
        EXPECT_EQ(env.eventNames().filter("wifi_scan_"),
                  (QStringList{"wifi_scan_started", "wifi_scan_skipped", "wifi_scan_completed"}));
    }
}

TEST(WiFiScanTest, APowerOffDuringAScanClearsItButTheResultStillArrives) {
    WiFiTestEnvironment env;
    env.interface->holdScans();
    env.interface->setBroadcastScanResult(found({simScanEntry("aa:00:00:00:00:01", "Cafe", -50)}));
    WiFiManager& m = env.launch();
    m.scan(true);
    ASSERT_TRUE(env.interface->waitForScans(1));
    env.interface->setPowerOn(false);
    m.refreshStatus();
    EXPECT_FALSE(m.isScanning());
    env.interface->releaseScans();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !env.named("wifi_scan_completed").empty(); }, 30000));
    EXPECT_EQ(names(m.networks()), QStringList{"Cafe"});
    EXPECT_EQ(env.named("wifi_scan_completed")[0].value("wifi_powered_on"), AnalyticsValue(qint64{0}));
}

TEST(WiFiScanTest, HotspotNamesAndTheirOrder) {
    const std::vector<std::pair<QString, bool>> cases{
        {" My iPhone ", true}, {"IPAD-12", true}, {"Hotspot", true},  {"pixel", true},
        {"Galaxy S24", true},  {"Office", false}, {"i Phone", false}, {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(WiFiManager::looksLikePersonalHotspot(name), expected) << name.toStdString();

    auto net = [](QString id, QString ssid, int rssi) {
        Network n;
        n.id = std::move(id);
        n.ssid = std::move(ssid);
        n.rssi = rssi;
        return n;
    };
    const QList<Network> scanned{net("1", "iphone", -60), net("2", "Galaxy S24", -60),
                                 net("3", "Office", -20), net("4", "iPad", -60), net("5", "Pixel 8", -40)};
    QStringList order;
    for (const auto& h : WiFiManager::buildPersonalHotspotEntries(scanned))
        order << h.ssid;
    EXPECT_EQ(order, (QStringList{"Pixel 8", "Galaxy S24", "iPad", "iphone"}));

    const WiFiManager::PersonalHotspot a{"iPhone", net("1", "iPhone", -60)};
    EXPECT_EQ(a, (WiFiManager::PersonalHotspot{"iPhone", net("1", "renamed", -90)}));
    EXPECT_NE(a, (WiFiManager::PersonalHotspot{"iPhone", net("2", "iPhone", -60)}));
    EXPECT_NE(a, (WiFiManager::PersonalHotspot{"iphone", net("1", "iPhone", -60)}));
}

} // namespace
