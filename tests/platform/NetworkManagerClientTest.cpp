// The NetworkManager client against a fake NetworkManager on a private session bus.
#include "platform/linux/NetworkManagerClient.h"

#include "support/WiFiTestSupport.h"

#include <gtest/gtest.h>

using namespace platform;
using testsupport::FakeNetworkManager;
using testsupport::PrivateBus;

namespace {

class NetworkManagerClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.isRunning()) << m_bus.error().toStdString(); }
    NetworkManagerClient client(const QString& service = QStringLiteral("org.freedesktop.NetworkManager")) {
        NetworkManagerClient c(m_bus.connect(QStringLiteral("client")), service, std::chrono::seconds(2));
        c.setPollInterval(std::chrono::milliseconds(20));
        return c;
    }
    PrivateBus m_bus;
};

} // namespace

TEST_F(NetworkManagerClientTest, SavedWiFiConnectionsInOrder) {
    FakeNetworkManager nm(m_bus);
    nm.addConnection(FakeNetworkManager::wifiConnection(QStringLiteral("Home"), "Home"));
    nm.addConnection(
        FakeNetworkManager::wifiConnection(QStringLiteral("Caf\u00e9 guest"), "Caf\xc3\xa9", false));
    nm.addConnection(
        FakeNetworkManager::wifiConnection(QStringLiteral("Bound"), "Lab", true, QStringLiteral("wlan1")));
    testsupport::NMSettingsMap vpn;
    vpn.insert(QStringLiteral("connection"), QVariantMap{{QStringLiteral("id"), QStringLiteral("Work VPN")},
                                                         {QStringLiteral("type"), QStringLiteral("vpn")}});
    nm.addConnection(vpn);

    const auto saved = client().savedWiFiConnections();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 3u);
    EXPECT_EQ((*saved)[0], (SavedWiFiConnection{QStringLiteral("Home"), "Home", true, {}}));
    EXPECT_EQ((*saved)[1],
              (SavedWiFiConnection{QStringLiteral("Caf\u00e9 guest"), "Caf\xc3\xa9", false, {}}));
    EXPECT_EQ((*saved)[2],
              (SavedWiFiConnection{QStringLiteral("Bound"), "Lab", true, QStringLiteral("wlan1")}));
}

TEST_F(NetworkManagerClientTest, NoConnectionsIsAnEmptyList) {
    FakeNetworkManager nm(m_bus);
    const auto saved = client().savedWiFiConnections();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->empty());
}

TEST_F(NetworkManagerClientTest, WithoutNetworkManagerThereIsNoList) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client().savedWiFiConnections(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
        << "an absent service answers at once";
    // A connection that never reached a bus.
    NetworkManagerClient disconnected(QDBusConnection(QStringLiteral("corvane-never-connected")));
    EXPECT_EQ(disconnected.savedWiFiConnections(), std::nullopt);
}

TEST_F(NetworkManagerClientTest, BroadcastScanWaitsForLastScanToChange) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setScanBehaviour(FakeNetworkManager::ScanBehaviour::CompleteAfterDelay, 150);
    const qint64 before = nm.lastScan();
    const auto started = std::chrono::steady_clock::now();
    const auto error = client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(3));
    EXPECT_FALSE(error.has_value()) << error.value_or(WiFiError{}).description.toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_NE(nm.lastScan(), before);
    const auto requests = nm.scanRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].devicePath, QStringLiteral("/org/freedesktop/NetworkManager/Devices/4"));
    EXPECT_TRUE(requests[0].options.isEmpty()) << "a broadcast scan passes no options";
}

TEST_F(NetworkManagerClientTest, DirectedScanPassesTheName) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    const auto error =
        client().requestScan(QStringLiteral("wlan0"), QByteArray("Pixel 8"), std::chrono::seconds(3));
    EXPECT_FALSE(error.has_value());
    const auto requests = nm.scanRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ssids, std::vector<QByteArray>{QByteArray("Pixel 8")});
}

TEST_F(NetworkManagerClientTest, ARefusalIsAnError) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setRefusal(QStringLiteral("org.freedesktop.NetworkManager.PermissionDenied"),
                  QStringLiteral("Not authorized to request a scan"));
    const auto error = client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(3));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, QString::fromLatin1(kNetworkManagerErrorDomain));
    EXPECT_EQ(error->code, static_cast<int>(NetworkManagerScanError::Refused));
    EXPECT_TRUE(error->description.contains(QStringLiteral("Not authorized to request a scan")));
    EXPECT_TRUE(
        error->description.contains(QStringLiteral("org.freedesktop.NetworkManager.PermissionDenied")));
}

TEST_F(NetworkManagerClientTest, AScanThatNeverEndsTimesOut) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setScanBehaviour(FakeNetworkManager::ScanBehaviour::NeverComplete);
    const auto started = std::chrono::steady_clock::now();
    const auto error =
        client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, static_cast<int>(NetworkManagerScanError::TimedOut));
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

TEST_F(NetworkManagerClientTest, AnUnmanagedInterfaceIsAnError) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    const auto error = client().requestScan(QStringLiteral("wlan7"), std::nullopt, std::chrono::seconds(1));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, static_cast<int>(NetworkManagerScanError::NoDevice));
    EXPECT_TRUE(nm.scanRequests().empty());
}

TEST_F(NetworkManagerClientTest, WithoutLastScanTheEndCannotBeKnown) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setReportsLastScan(false);
    const auto error = client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(1));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, static_cast<int>(NetworkManagerScanError::NoCompletionReport));
}

TEST_F(NetworkManagerClientTest, WithoutNetworkManagerTheScanIsUnavailable) {
    const auto error = client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(1));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, QString::fromLatin1(kNetworkManagerErrorDomain));
    EXPECT_EQ(error->code, static_cast<int>(NetworkManagerScanError::Unavailable));
    NetworkManagerClient disconnected(QDBusConnection(QStringLiteral("corvane-never-connected")));
    EXPECT_EQ(disconnected.requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(1))->code,
              static_cast<int>(NetworkManagerScanError::Unavailable));
}

TEST_F(NetworkManagerClientTest, ScansMayRunOffTheMainThread) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    auto c = client();
    std::optional<WiFiError> error = WiFiError{};
    std::thread t(
        [&] { error = c.requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(3)); });
    t.join();
    EXPECT_FALSE(error.has_value());
}
