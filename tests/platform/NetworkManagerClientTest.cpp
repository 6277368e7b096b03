// The NetworkManager client against a fake NetworkManager on a private session bus.
#include "platform/linux/NetworkManagerClient.h"

#include "platform/sim/VirtualClock.h"
#include "support/WiFiTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

using namespace platform;
using testsupport::FakeNetworkManager;
using testsupport::PrivateBus;

namespace {

constexpr std::chrono::milliseconds kPoll{20};

class NetworkManagerClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.isRunning()) << m_bus.error().toStdString(); }
    NetworkManagerClient client(const QString& service = QStringLiteral("org.freedesktop.NetworkManager")) {
        NetworkManagerClient c(m_bus.connect(QStringLiteral("client")), service, clock,
                               std::chrono::seconds(2));
        c.setPollInterval(kPoll);
        return c;
    }
    // Runs the main loop until the call is answered, moving the virtual clock on whenever the client
    // waits on it: D-Bus answers arrive as events, the polls' waits as clock sleepers.
    template <typename T> T run(QCoro::Task<T> task, int maxPolls = 1000) {
        for (int polls = 0; !task.isReady() && polls <= maxPolls;) {
            if (clock->sleeperCount() > 0) {
                clock->advance(kPoll);
                ++polls;
            } else {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        return QCoro::waitFor(std::move(task));
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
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

    const auto saved = run(client().savedWiFiConnections());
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
    const auto saved = run(client().savedWiFiConnections());
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->empty());
}

TEST_F(NetworkManagerClientTest, WithoutNetworkManagerThereIsNoList) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(client().savedWiFiConnections()), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
        << "an absent service answers at once";
    // A connection that never reached a bus.
    NetworkManagerClient disconnected(QDBusConnection(QStringLiteral("corvane-never-connected")));
    EXPECT_EQ(run(disconnected.savedWiFiConnections()), std::nullopt);
}

TEST_F(NetworkManagerClientTest, BroadcastScanWaitsForLastScanToChange) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setScanBehaviour(FakeNetworkManager::ScanBehaviour::NeverComplete);
    auto c = client();
    auto scan = c.requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(3));
    EXPECT_FALSE(scan.isReady()) << "the call returns before NetworkManager answers";
    // Several polls go by while LastScan stays put; then the scan ends.
    while (clock->sleeperCount() == 0 || clock->now() < VirtualClock().now().addMSecs(5 * kPoll.count())) {
        if (clock->sleeperCount() > 0)
            clock->advance(kPoll);
        else
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    EXPECT_FALSE(scan.isReady());
    nm.setLastScan(nm.lastScan() + 1);
    const auto outcome = run(std::move(scan));
    EXPECT_TRUE(outcome.ok()) << (outcome ? QString() : outcome.error().description).toStdString();
    const auto requests = nm.scanRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].devicePath, QStringLiteral("/org/freedesktop/NetworkManager/Devices/4"));
    EXPECT_TRUE(requests[0].options.isEmpty()) << "a broadcast scan passes no options";
}

TEST_F(NetworkManagerClientTest, DirectedScanPassesTheName) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setScanBehaviour(FakeNetworkManager::ScanBehaviour::CompleteAfterDelay, 0); // ends at the first poll
    const auto outcome =
        run(client().requestScan(QStringLiteral("wlan0"), QByteArray("Pixel 8"), std::chrono::seconds(3)));
    EXPECT_TRUE(outcome.ok());
    const auto requests = nm.scanRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ssids, std::vector<QByteArray>{QByteArray("Pixel 8")});
}

TEST_F(NetworkManagerClientTest, ARefusalIsAnError) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setRefusal(QStringLiteral("org.freedesktop.NetworkManager.PermissionDenied"),
                  QStringLiteral("Not authorized to request a scan"));
    const auto outcome =
        run(client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(3)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().domain, QString::fromLatin1(kNetworkManagerErrorDomain));
    EXPECT_EQ(outcome.error().code, static_cast<int>(NetworkManagerScanError::Refused));
    EXPECT_TRUE(outcome.error().description.contains(QStringLiteral("Not authorized to request a scan")));
    EXPECT_TRUE(outcome.error().description.contains(
        QStringLiteral("org.freedesktop.NetworkManager.PermissionDenied")));
}

TEST_F(NetworkManagerClientTest, AScanThatNeverEndsTimesOut) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setScanBehaviour(FakeNetworkManager::ScanBehaviour::NeverComplete);
    const QDateTime started = clock->now();
    const auto outcome =
        run(client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::milliseconds(300)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code, static_cast<int>(NetworkManagerScanError::TimedOut));
    EXPECT_GE(started.msecsTo(clock->now()), 300);
    EXPECT_LT(started.msecsTo(clock->now()), 300 + kPoll.count()) << "the wait ends at its deadline";
}

TEST_F(NetworkManagerClientTest, AnUnmanagedInterfaceIsAnError) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    const auto outcome =
        run(client().requestScan(QStringLiteral("wlan7"), std::nullopt, std::chrono::seconds(1)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code, static_cast<int>(NetworkManagerScanError::NoDevice));
    EXPECT_TRUE(nm.scanRequests().empty());
}

TEST_F(NetworkManagerClientTest, WithoutLastScanTheEndCannotBeKnown) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlan0"), 4);
    nm.setReportsLastScan(false);
    const auto outcome =
        run(client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(1)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().code, static_cast<int>(NetworkManagerScanError::NoCompletionReport));
}

TEST_F(NetworkManagerClientTest, WithoutNetworkManagerTheScanIsUnavailable) {
    const auto outcome =
        run(client().requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(1)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().domain, QString::fromLatin1(kNetworkManagerErrorDomain));
    EXPECT_EQ(outcome.error().code, static_cast<int>(NetworkManagerScanError::Unavailable));
    NetworkManagerClient disconnected(QDBusConnection(QStringLiteral("corvane-never-connected")));
    EXPECT_EQ(run(disconnected.requestScan(QStringLiteral("wlan0"), std::nullopt, std::chrono::seconds(1)))
                  .error()
                  .code,
              static_cast<int>(NetworkManagerScanError::Unavailable));
}
