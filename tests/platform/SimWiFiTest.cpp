#include "platform/sim/SimWiFi.h"

#include "platform/linux/LinuxLocation.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>

using namespace platform;

namespace {

class CountingDelegate final : public WiFiEventDelegate {
public:
    void ssidDidChange(const QString& name) override { record(WiFiEventType::SSIDDidChange, name); }
    void linkDidChange(const QString& name) override { record(WiFiEventType::LinkDidChange, name); }
    void powerStateDidChange(const QString& name) override { record(WiFiEventType::PowerDidChange, name); }

    struct Call {
        WiFiEventType type;
        QString name;
        std::thread::id thread;
    };
    std::vector<Call> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void record(WiFiEventType type, const QString& name) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({type, name, std::this_thread::get_id()});
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace

TEST(SimWiFi, ReadsFollowTheScript) {
    SimWiFiClient client;
    auto wifi = client.simInterface();
    ASSERT_EQ(client.interface(), wifi);
    EXPECT_TRUE(wifi->powerOn());
    EXPECT_EQ(wifi->ssid(), std::nullopt);
    EXPECT_EQ(wifi->bssid(), std::nullopt);
    EXPECT_EQ(wifi->rssiValue(), 0);
    EXPECT_EQ(wifi->wlanChannel(), std::nullopt);
    EXPECT_EQ(wifi->interfaceName(), QStringLiteral("en0"));

    SimAssociation a;
    a.ssid = QStringLiteral("Cafe");
    a.bssid = QStringLiteral("11:22:33:44:55:66");
    a.rssi = -67;
    a.noise = -91;
    a.transmitRate = 144.4;
    a.channel = WiFiChannel{149, 2};
    wifi->setAssociation(a);
    wifi->setPowerOn(false);
    EXPECT_FALSE(wifi->powerOn());
    EXPECT_EQ(wifi->ssid(), QStringLiteral("Cafe"));
    EXPECT_EQ(wifi->bssid(), QStringLiteral("11:22:33:44:55:66"));
    EXPECT_EQ(wifi->rssiValue(), -67);
    EXPECT_EQ(wifi->noiseMeasurement(), -91);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 144.4);
    EXPECT_EQ(wifi->wlanChannel(), (WiFiChannel{149, 2}));

    // Connected without location permission: no name, no BSSID.
    a.ssid.reset();
    a.bssid.reset();
    wifi->setAssociation(a);
    EXPECT_EQ(wifi->ssid(), std::nullopt);
    EXPECT_EQ(wifi->rssiValue(), -67);

    wifi->setInterfaceName(std::nullopt);
    EXPECT_EQ(wifi->interfaceName(), std::nullopt);
    EXPECT_EQ(client.interfaceRequests(), 1);
}

TEST(SimWiFi, NoInterface) {
    SimWiFiClient client;
    client.setInterface(nullptr);
    EXPECT_EQ(client.interface(), nullptr);
}

TEST(SimWiFi, ProfilesPreferredAndCache) {
    SimWiFiInterface wifi;
    EXPECT_EQ(wifi.networkProfiles(), std::vector<SavedProfile>{});
    EXPECT_EQ(wifi.cachedScanResults(), std::nullopt);
    wifi.setNetworkProfiles(
        std::vector<SavedProfile>{{QStringLiteral("Home")}, {std::nullopt}, {QStringLiteral("Pixel 8")}});
    wifi.setPreferredNetworkNames({QStringLiteral("Home")});
    wifi.setCachedScanResults(std::vector<ScanEntry>{
        simScanEntry(QStringLiteral("aa:00:00:00:00:01"), QStringLiteral("Home"), -40)});
    ASSERT_TRUE(wifi.networkProfiles().has_value());
    EXPECT_EQ(wifi.networkProfiles()->size(), 3u);
    EXPECT_EQ((*wifi.networkProfiles())[2].ssid, QStringLiteral("Pixel 8"));
    EXPECT_EQ(wifi.preferredNetworkNames(), std::vector<QString>{QStringLiteral("Home")});
    EXPECT_EQ(wifi.cachedScanResults()->size(), 1u);
    wifi.setNetworkProfiles(std::nullopt);
    EXPECT_EQ(wifi.networkProfiles(), std::nullopt);
}

TEST(SimWiFi, ScansAnswerAsScriptedAndAreRecorded) {
    SimWiFiInterface wifi;
    ScanResult broadcast;
    *broadcast = {simScanEntry(QStringLiteral("aa:00:00:00:00:01"), QStringLiteral("Home"), -40),
                  simScanEntry(QStringLiteral("aa:00:00:00:00:02"), std::nullopt, -80)};
    wifi.setBroadcastScanResult(broadcast);
    ScanResult pixel;
    *pixel = {simScanEntry(QStringLiteral("aa:00:00:00:00:03"), QStringLiteral("Pixel 8"), -60)};
    wifi.setDirectedScanResult("Pixel 8", pixel);
    wifi.setDirectedScanResult(
        "iPad", Error{QStringLiteral("com.apple.coreWLAN.error"), -3905, QStringLiteral("Busy")});

    EXPECT_EQ(wifi.scanForNetworks(std::nullopt, true)->size(), 2u);
    EXPECT_EQ(*wifi.scanForNetworks(QByteArray("Pixel 8"), true), *pixel);
    EXPECT_EQ(wifi.scanForNetworks(QByteArray("iPad"), true).error().code, -3905);
    const ScanResult unscripted = wifi.scanForNetworks(QByteArray("Galaxy"), true);
    EXPECT_TRUE(unscripted->empty());
    EXPECT_TRUE(unscripted.ok());

    const auto calls = wifi.scanCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].ssid, std::nullopt);
    EXPECT_TRUE(calls[0].includeHidden);
    EXPECT_EQ(calls[1].ssid, QByteArray("Pixel 8"));
}

TEST(SimWiFi, TheLocationError) {
    SimWiFiInterface wifi;
    wifi.setBroadcastScanResult(simLocationError());
    const ScanResult r = wifi.scanForNetworks(std::nullopt, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, QStringLiteral("com.apple.coreWLAN.error"));
    EXPECT_EQ(r.error().domain, QString::fromLatin1(kWiFiErrorDomain));
    EXPECT_EQ(r.error().code, -3931);
    EXPECT_EQ(r.error().code, kWiFiLocationErrorCode);
    EXPECT_FALSE(r.error().description.isEmpty());
}

TEST(SimWiFi, AHeldScanRunsOnItsCallersThreadUntilReleased) {
    SimWiFiInterface wifi;
    ScanResult r;
    *r = {simScanEntry(QStringLiteral("aa:00:00:00:00:01"), QStringLiteral("Home"), -40)};
    wifi.setBroadcastScanResult(r);
    wifi.holdScans();
    std::atomic<bool> done{false};
    std::thread scanner([&] {
        EXPECT_EQ(wifi.scanForNetworks(std::nullopt, true)->size(), 1u);
        done = true;
    });
    ASSERT_TRUE(wifi.waitForScans(1));
    // The script may change while the scan waits; the interface stays readable.
    wifi.setPowerOn(false);
    EXPECT_FALSE(wifi.powerOn());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    wifi.releaseScans();
    scanner.join();
    EXPECT_TRUE(done);
    EXPECT_NE(wifi.scanCalls()[0].thread, std::this_thread::get_id());
}

TEST(SimWiFi, ScanDelayAndHandler) {
    SimWiFiInterface wifi;
    wifi.setScanDelay(std::chrono::milliseconds(50));
    wifi.setScanHandler([](const std::optional<QByteArray>& ssid, bool) {
        ScanResult r;
        if (ssid)
            *r = {simScanEntry(std::nullopt, QString::fromUtf8(*ssid), -50)};
        return r;
    });
    const auto started = std::chrono::steady_clock::now();
    const ScanResult r = wifi.scanForNetworks(QByteArray("Pixel"), true);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].ssid, QStringLiteral("Pixel"));
}

TEST(SimWiFi, EventsArriveOffTheMainThreadForRegisteredTypesOnly) {
    SimWiFiClient client;
    CountingDelegate delegate;
    client.fireEvent(WiFiEventType::SSIDDidChange);
    client.waitForEvents();
    client.setDelegate(&delegate);
    client.fireEvent(WiFiEventType::SSIDDidChange); // not registered yet
    client.waitForEvents();
    EXPECT_TRUE(delegate.calls().empty());

    EXPECT_TRUE(client.startMonitoringEvent(WiFiEventType::SSIDDidChange).ok());
    EXPECT_TRUE(client.startMonitoringEvent(WiFiEventType::LinkDidChange).ok());
    EXPECT_TRUE(client.startMonitoringEvent(WiFiEventType::PowerDidChange).ok());
    client.fireEvent(WiFiEventType::SSIDDidChange, QStringLiteral("en1"));
    client.waitForEvents();
    client.fireEvent(WiFiEventType::LinkDidChange);
    client.waitForEvents();
    client.fireEvent(WiFiEventType::PowerDidChange);
    client.waitForEvents();
    const auto calls = delegate.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].type, WiFiEventType::SSIDDidChange);
    EXPECT_EQ(calls[0].name, QStringLiteral("en1"));
    EXPECT_EQ(calls[1].type, WiFiEventType::LinkDidChange);
    EXPECT_EQ(calls[2].type, WiFiEventType::PowerDidChange);
    for (const auto& c : calls)
        EXPECT_NE(c.thread, std::this_thread::get_id());

    client.setDelegate(nullptr);
    client.fireEvent(WiFiEventType::LinkDidChange);
    client.waitForEvents();
    EXPECT_EQ(delegate.calls().size(), 3u);
}

TEST(SimWiFi, ARegistrationThatFails) {
    SimWiFiClient client;
    client.failRegistration(
        WiFiEventType::LinkDidChange,
        QStringLiteral("The operation couldn’t be completed. (com.apple.wifi.request.error error 1.)"));
    EXPECT_TRUE(client.startMonitoringEvent(WiFiEventType::SSIDDidChange).ok());
    const Result<void> link = client.startMonitoringEvent(WiFiEventType::LinkDidChange);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().description,
              QStringLiteral("The operation couldn’t be completed. (com.apple.wifi.request.error error 1.)"));
    EXPECT_TRUE(client.isRegistered(WiFiEventType::SSIDDidChange)) << "registrations that succeeded stay";
    EXPECT_FALSE(client.isRegistered(WiFiEventType::LinkDidChange));
    EXPECT_EQ(client.registrationAttempts(),
              (std::vector<WiFiEventType>{WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange}));
}

TEST(SimLocation, EachStatusAndTheRequest) {
    using S = LocationAuthorization::Status;
    for (S s : {S::NotDetermined, S::Restricted, S::Denied, S::AuthorizedAlways, S::AuthorizedWhenInUse}) {
        SimLocationAuthorization location(s);
        EXPECT_EQ(location.authorizationStatus(), s);
    }

    SimLocationAuthorization location;
    std::mutex mutex;
    std::vector<std::pair<S, std::thread::id>> changes;
    location.setChangeHandler([&](S s) {
        std::lock_guard lock(mutex);
        changes.emplace_back(s, std::this_thread::get_id());
    });
    location.requestWhenInUseAuthorization();
    location.waitForCallbacks();
    EXPECT_EQ(location.requestCount(), 1);
    EXPECT_TRUE(changes.empty()) << "no scripted answer: nothing happens";
    EXPECT_EQ(location.authorizationStatus(), S::NotDetermined);

    location.setRequestResult(S::AuthorizedAlways);
    location.requestWhenInUseAuthorization();
    location.waitForCallbacks();
    EXPECT_EQ(location.authorizationStatus(), S::AuthorizedAlways);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, S::AuthorizedAlways);
    EXPECT_NE(changes[0].second, std::this_thread::get_id());

    location.changeStatus(S::Denied);
    location.waitForCallbacks();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].first, S::Denied);

    location.setStatus(S::Restricted);
    location.waitForCallbacks();
    EXPECT_EQ(changes.size(), 2u) << "setStatus is silent";
    EXPECT_EQ(location.authorizationStatus(), S::Restricted);
}

TEST(LinuxLocation, AlwaysAuthorizedAndNeverCallsBack) {
    LinuxLocationAuthorization location;
    bool called = false;
    location.setChangeHandler([&](LocationAuthorization::Status) { called = true; });
    EXPECT_EQ(location.authorizationStatus(), LocationAuthorization::Status::AuthorizedAlways);
    location.requestWhenInUseAuthorization();
    EXPECT_EQ(location.authorizationStatus(), LocationAuthorization::Status::AuthorizedAlways);
    EXPECT_FALSE(called);
}
