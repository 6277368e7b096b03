// The Linux Wi-Fi interface over a fake nl80211 transport (replies from the hex fixtures), a sysfs tree
// in a temporary folder and a fake NetworkManager on a private bus.
#include "platform/linux/LinuxWiFiClient.h"
#include "support/NetworkNamespace.h"
#include "support/QStringPrinter.h"
#include "support/WiFiTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <linux/nl80211.h>

using namespace platform;
using namespace platform::nl80211;
using testsupport::FakeNetworkManager;
using testsupport::hexFixtureMessages;
using testsupport::PrivateBus;

namespace {

std::vector<Message> fixtureReply(const QString& path, uint8_t command) {
    std::vector<Message> r;
    for (const auto& m : hexFixtureMessages(path))
        r.push_back({command, m});
    return r;
}

class FakeTransport final : public Transport {
public:
    struct Request {
        uint8_t command;
        QByteArray attributes;
        bool dump;
    };

    void set(uint8_t command, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_replies[command] = std::move(reply);
    }
    void fail(uint8_t command, int error) { set(command, kernelError(error)); }
    // A reply for requests that name this interface, before the one for every request.
    void setFor(uint8_t command, uint32_t ifindex, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_interfaceReplies[{command, ifindex}] = std::move(reply);
    }
    void setScanOutcome(ScanOutcome outcome) {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<QByteArray> triggers() const {
        std::lock_guard lock(m_mutex);
        return m_triggers;
    }

    Reply request(uint8_t command, const QByteArray& attributes, bool dump) override {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({command, attributes, dump});
        if (const auto ifindex = AttributeMap(attributes).u32(NL80211_ATTR_IFINDEX))
            if (const auto own = m_interfaceReplies.find({command, *ifindex});
                own != m_interfaceReplies.end())
                return own->second;
        const auto it = m_replies.find(command);
        return it == m_replies.end() ? Reply(kernelError(-EOPNOTSUPP)) : it->second;
    }
    ScanOutcome triggerScan(uint32_t, const QByteArray& attributes, std::chrono::milliseconds) override {
        std::lock_guard lock(m_mutex);
        m_triggers.push_back(attributes);
        return m_outcome;
    }

private:
    mutable std::mutex m_mutex;
    std::map<uint8_t, Reply> m_replies;
    std::map<std::pair<uint8_t, uint32_t>, Reply> m_interfaceReplies;
    ScanOutcome m_outcome;
    std::vector<Request> m_requests;
    std::vector<QByteArray> m_triggers;
};

// A NEW_INTERFACE message of a station-mode interface; ssid while it is connected.
Message stationInterface(uint32_t ifindex, const QString& name, uint32_t wiphy,
                         std::optional<QByteArray> ssid = std::nullopt) {
    AttributeWriter w;
    w.putU32(NL80211_ATTR_IFINDEX, ifindex)
        .putString(NL80211_ATTR_IFNAME, name)
        .putU32(NL80211_ATTR_WIPHY, wiphy)
        .putU32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION);
    if (ssid)
        w.putBytes(NL80211_ATTR_SSID, *ssid);
    return {NL80211_CMD_NEW_INTERFACE, w.data()};
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

class LinuxWiFiInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sysfs.isValid());
        ASSERT_TRUE(m_bus.isRunning()) << m_bus.error().toStdString();
        setFlags("0x1003");
        setRfkill("0", "0");
        m_transport->set(NL80211_CMD_GET_INTERFACE, fixtureReply(QStringLiteral("nl80211/interface-dump.hex"),
                                                                 NL80211_CMD_NEW_INTERFACE));
        m_transport->set(NL80211_CMD_GET_STATION,
                         fixtureReply(QStringLiteral("nl80211/station.hex"), NL80211_CMD_NEW_STATION));
        m_transport->set(NL80211_CMD_GET_SURVEY, fixtureReply(QStringLiteral("nl80211/survey-dump.hex"),
                                                              NL80211_CMD_NEW_SURVEY_RESULTS));
        m_transport->set(NL80211_CMD_GET_SCAN,
                         fixtureReply(QStringLiteral("nl80211/scan-dump.hex"), NL80211_CMD_NEW_SCAN_RESULTS));
    }

    void setFlags(const QByteArray& flags) {
        writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlp2s0/flags")), flags + "\n");
    }
    void setRfkill(const QByteArray& soft, const QByteArray& hard) {
        writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlp2s0/phy80211/rfkill0/soft")), soft + "\n");
        writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlp2s0/phy80211/rfkill0/hard")), hard + "\n");
    }

    std::unique_ptr<LinuxWiFiClient>
    makeClient(bool mayTrigger = true, bool withNetworkManager = true,
               std::chrono::milliseconds scanTimeout = std::chrono::seconds(3)) {
        LinuxWiFiOptions o;
        o.bus = m_bus.connect(QStringLiteral("client"));
        o.networkManagerService = withNetworkManager
                                      ? QStringLiteral("org.freedesktop.NetworkManager")
                                      : QStringLiteral("org.freedesktop.NetworkManager.Absent");
        o.sysfsRoot = m_sysfs.path();
        o.rfkillDevice = m_sysfs.filePath(QStringLiteral("no-rfkill"));
        o.mayTriggerScans = [mayTrigger] { return mayTrigger; };
        o.scanTimeout = scanTimeout;
        auto transport = m_transport;
        o.openTransport = [transport] { return transport; };
        return std::make_unique<LinuxWiFiClient>(std::move(o));
    }

    QTemporaryDir m_sysfs;
    PrivateBus m_bus;
    std::shared_ptr<FakeTransport> m_transport = std::make_shared<FakeTransport>();
};

} // namespace

TEST_F(LinuxWiFiInterfaceTest, TheDefaultInterfaceIsTheFirstStation) {
    auto client = makeClient();
    auto wifi = client->interface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->interfaceName(), QStringLiteral("wlp2s0"));
    const auto r = m_transport->requests();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].command, NL80211_CMD_GET_INTERFACE);
    EXPECT_TRUE(r[0].dump);
}

TEST(LinuxWiFiChoice, TheStationInterfaceAUserMeans) {
    const auto station = [](uint32_t ifindex, bool connected, bool up) {
        linuxwifi::StationCandidate s;
        s.info.ifindex = ifindex;
        s.info.name = QStringLiteral("wlan%1").arg(ifindex);
        s.connected = connected;
        s.up = up;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<linuxwifi::StationCandidate> stations; // in the kernel's order, newest first
        std::optional<uint32_t> defaultRoute;
        std::optional<uint32_t> chosen;
    };
    const Case cases[] = {
        {"a newer adapter, idle and down, before the connected one",
         {station(3, false, false), station(1, true, true)},
         std::nullopt,
         1},
        {"a newer adapter that is up but idle",
         {station(3, false, true), station(1, true, true)},
         std::nullopt,
         1},
        {"two connected: the default route's", {station(3, true, true), station(1, true, true)}, 1, 1},
        {"two connected: the default route's, of the higher index",
         {station(1, true, true), station(3, true, true)},
         3,
         3},
        {"two connected, the route elsewhere: the lowest index",
         {station(3, true, true), station(1, true, true)},
         7,
         1},
        {"two connected, no route: the lowest index",
         {station(3, true, true), station(1, true, true)},
         std::nullopt,
         1},
        {"none connected: the one that is up", {station(3, false, false), station(1, false, true)}, 1, 1},
        {"none connected, both up: the lowest index, not the newest",
         {station(3, false, true), station(1, false, true)},
         std::nullopt,
         1},
        {"none up: the lowest index, not the newest",
         {station(3, false, false), station(1, false, false)},
         std::nullopt,
         1},
        {"no station", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        int routeAsked = 0;
        const auto chosen = linuxwifi::chooseStationInterface(c.stations, [&] {
            ++routeAsked;
            return c.defaultRoute;
        });
        EXPECT_EQ(chosen ? std::optional<uint32_t>(chosen->ifindex) : std::nullopt, c.chosen) << c.what;
        int connected = 0;
        for (const auto& s : c.stations)
            connected += s.connected;
        EXPECT_EQ(routeAsked, connected > 1 ? 1 : 0) << c.what << ": the route is asked only when it decides";
    }
}

TEST_F(LinuxWiFiInterfaceTest, TheConnectedStationRatherThanANewerIdleOne) {
    // The kernel lists the newest radio first: a USB adapter (wlan3, down) before the built-in one.
    m_transport->set(
        NL80211_CMD_GET_INTERFACE,
        std::vector<Message>{stationInterface(5, QStringLiteral("wlan3"), 3),
                             stationInterface(3, QStringLiteral("wlan1"), 1, QByteArray("Office"))});
    m_transport->set(NL80211_CMD_GET_STATION, std::vector<Message>{});
    writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlan1/flags")), "0x1003\n");
    writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlan3/flags")), "0x1002\n");
    auto client = makeClient();
    const auto wifi = client->interface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->interfaceName(), QStringLiteral("wlan1"));
    EXPECT_EQ(client->stationInterfaceName(), QStringLiteral("wlan1"))
        << "the traffic counters read the same";

    // Neither connected (the kernel of old reports the access point only as a station): the one up.
    m_transport->set(NL80211_CMD_GET_INTERFACE,
                     std::vector<Message>{stationInterface(5, QStringLiteral("wlan3"), 3),
                                          stationInterface(3, QStringLiteral("wlan1"), 1)});
    client->forgetStationInterface();
    EXPECT_EQ(client->stationInterfaceName(), QStringLiteral("wlan1"));
    writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlan1/flags")), "0x1002\n");
    writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlan3/flags")), "0x1003\n");
    client->forgetStationInterface();
    EXPECT_EQ(client->stationInterfaceName(), QStringLiteral("wlan3")) << "an interface going down moves it";
}

namespace {

class NamingDelegate final : public WiFiEventDelegate {
public:
    void ssidDidChange(const QString& name) override { names.push_back(QStringLiteral("ssid ") + name); }
    void linkDidChange(const QString& name) override { names.push_back(QStringLiteral("link ") + name); }
    void powerStateDidChange(const QString& name) override {
        names.push_back(QStringLiteral("power ") + name);
    }
    std::vector<QString> names;
};

} // namespace

TEST_F(LinuxWiFiInterfaceTest, ARouteMoveBetweenTwoConnectedStationsIsDeliveredAsItHappens) {
    testsupport::NetworkNamespace ns;
    if (!ns.isReady())
        GTEST_SKIP() << ns.error().toStdString();
    // The stations are the fake kernel's; a link of the namespace carries the routes whose changes
    // the real rtnetlink socket reports.
    ASSERT_TRUE(ns.ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("rt0"),
                       QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                       QStringLiteral("name"), QStringLiteral("rt1")}))
        << ns.error().toStdString();
    ASSERT_TRUE(
        ns.ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("rt0"), QStringLiteral("up")}));
    m_transport->set(
        NL80211_CMD_GET_INTERFACE,
        std::vector<Message>{stationInterface(7, QStringLiteral("wlan3"), 3, QByteArray("Cafe")),
                             stationInterface(4, QStringLiteral("wlan1"), 1, QByteArray("Office"))});
    m_transport->set(NL80211_CMD_GET_STATION, std::vector<Message>{});
    uint32_t defaultRoute = 4;
    LinuxWiFiOptions o;
    o.bus = m_bus.connect(QStringLiteral("client"));
    o.networkManagerService = QStringLiteral("org.freedesktop.NetworkManager.Absent");
    o.sysfsRoot = m_sysfs.path();
    o.rfkillDevice = m_sysfs.filePath(QStringLiteral("no-rfkill"));
    auto transport = m_transport;
    o.openTransport = [transport] { return transport; };
    o.defaultRouteInterfaceIndex = [&defaultRoute] { return std::optional<uint32_t>(defaultRoute); };
    NamingDelegate delegate;
    std::unique_ptr<LinuxWiFiClient> client;
    {
        testsupport::NetworkNamespace::Entered inside(ns);
        ASSERT_TRUE(inside.ok());
        client = std::make_unique<LinuxWiFiClient>(std::move(o));
        client->setWirelessPredicate([](const QString&) { return false; }); // no power events of rt0's
        client->setDelegate(&delegate);
        // Without nl80211 here only power changes can be registered; a move then comes as one.
        ASSERT_TRUE(client->startMonitoringEvent(WiFiEventType::PowerDidChange).ok());
    }
    ASSERT_EQ(client->stationInterfaceName(), QStringLiteral("wlan1"));

    const struct {
        uint32_t defaultRoute;
        const char* verb;
        const char* prefix;
        std::vector<QString> names; // every event so far
    } steps[] = {
        {7, "add", "10.9.1.0/24", {QStringLiteral("power wlan3")}},
        // A route change that leaves the choice where it is says nothing; the next move shows it.
        {7, "del", "10.9.1.0/24", {QStringLiteral("power wlan3")}},
        {4, "add", "10.9.2.0/24", {QStringLiteral("power wlan3"), QStringLiteral("power wlan1")}},
    };
    for (const auto& step : steps) {
        defaultRoute = step.defaultRoute;
        ASSERT_TRUE(ns.ip({QStringLiteral("route"), QString::fromLatin1(step.verb),
                           QString::fromLatin1(step.prefix), QStringLiteral("dev"), QStringLiteral("rt0")}))
            << ns.error().toStdString();
        // The deadline only bounds a failure.
        QDeadlineTimer deadline(std::chrono::seconds(20));
        while (delegate.names.size() < step.names.size() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(delegate.names, step.names) << step.verb << " " << step.prefix;
    }
    EXPECT_EQ(client->stationInterfaceName(), QStringLiteral("wlan1"));
    client->setDelegate(nullptr);
}

TEST_F(LinuxWiFiInterfaceTest, RecordedFromAKernelWithANewerIdleStationAndAHiddenNetwork) {
    const auto reply = [](const char* file, uint8_t command) {
        return fixtureReply(QStringLiteral("nl80211/hwsim/") + QString::fromLatin1(file), command);
    };
    m_transport->set(NL80211_CMD_GET_INTERFACE, reply("interface-dump.hex", NL80211_CMD_NEW_INTERFACE));
    m_transport->set(NL80211_CMD_GET_STATION, reply("station.hex", NL80211_CMD_NEW_STATION));
    m_transport->setFor(NL80211_CMD_GET_STATION, 5, std::vector<Message>{}); // wlan3 has no peer
    m_transport->set(NL80211_CMD_GET_SURVEY, reply("survey-dump.hex", NL80211_CMD_NEW_SURVEY_RESULTS));
    m_transport->set(NL80211_CMD_GET_SCAN, reply("scan-dump.hex", NL80211_CMD_NEW_SCAN_RESULTS));
    writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlan1/flags")), "0x1003\n");
    writeFile(m_sysfs.filePath(QStringLiteral("class/net/wlan3/flags")), "0x1002\n");

    const auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->interfaceName(), QStringLiteral("wlan1")) << "the kernel lists the idle wlan3 first";
    EXPECT_EQ(wifi->ssid(), QStringLiteral("Corvane-5G"));
    EXPECT_EQ(wifi->bssid(), QStringLiteral("02:00:00:00:02:00"));
    EXPECT_EQ(wifi->rssiValue(), -27);
    EXPECT_EQ(wifi->noiseMeasurement(), -92);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 1560.0);
    EXPECT_EQ(wifi->wlanChannel(), (WiFiChannel{36, 3}));
    const auto associated = wifi->associatedScanEntry();
    ASSERT_TRUE(associated);
    EXPECT_EQ(associated->bssid, QStringLiteral("02:00:00:00:02:00"));
    EXPECT_EQ(associated->securityCodes, (std::vector<int>{4, 11, 13})) << "WPA2 and WPA3 offered";

    const auto cached = wifi->cachedScanResults();
    ASSERT_TRUE(cached);
    std::vector<std::pair<QString, QString>> seen;
    for (const ScanEntry& e : *cached)
        seen.emplace_back(e.bssid.value_or(QString()), e.ssid.value_or(QStringLiteral("(none)")));
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("02:00:00:00:02:00"), QStringLiteral("Corvane-5G")},
        {QStringLiteral("02:00:00:00:00:00"), QStringLiteral("Corvane-24")},
        {QStringLiteral("02:00:00:00:04:00"), QStringLiteral("Corvane-Hidden")}};
    EXPECT_EQ(seen, expected) << "the hidden network's beacon and probe response are one access point";
}

TEST_F(LinuxWiFiInterfaceTest, NoStationInterfaceMeansNoInterface) {
    auto dump = fixtureReply(QStringLiteral("nl80211/interface-dump.hex"), NL80211_CMD_NEW_INTERFACE);
    dump.erase(dump.begin() + 1); // keep the P2P device and the access point
    m_transport->set(NL80211_CMD_GET_INTERFACE, dump);
    EXPECT_FALSE(makeClient()->interface());
    m_transport->fail(NL80211_CMD_GET_INTERFACE, -ENOBUFS);
    EXPECT_FALSE(makeClient()->interface());
}

TEST_F(LinuxWiFiInterfaceTest, NoTransportMeansNoInterfaceAndItIsAskedAgain) {
    LinuxWiFiOptions o;
    o.bus = m_bus.connect(QStringLiteral("client"));
    int opened = 0;
    o.openTransport = [&opened]() -> std::shared_ptr<Transport> {
        ++opened;
        return nullptr;
    };
    LinuxWiFiClient client(std::move(o));
    EXPECT_FALSE(client.interface());
    EXPECT_FALSE(client.interface());
    EXPECT_EQ(opened, 2);
}

TEST_F(LinuxWiFiInterfaceTest, ReadsOfTheConnectedNetwork) {
    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    EXPECT_TRUE(wifi->powerOn());
    EXPECT_EQ(wifi->ssid(), QStringLiteral("Office"));
    EXPECT_EQ(wifi->bssid(), QStringLiteral("a4:2b:b0:c1:d2:e3"));
    EXPECT_EQ(wifi->rssiValue(), -52);
    EXPECT_EQ(wifi->noiseMeasurement(), -95);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 866.7);
    EXPECT_EQ(wifi->wlanChannel(), (WiFiChannel{36, 3}));
    // The associated BSS as the scan list has it: its name and the security its access point offers.
    const auto associated = wifi->associatedScanEntry();
    ASSERT_TRUE(associated);
    EXPECT_EQ(associated->ssid, QStringLiteral("Office"));
    EXPECT_EQ(associated->securityCodes, std::vector<int>{4});
    m_transport->fail(NL80211_CMD_GET_SCAN, -ENETDOWN);
    EXPECT_EQ(wifi->associatedScanEntry(), std::nullopt) << "an unreadable scan list says nothing";
}

TEST_F(LinuxWiFiInterfaceTest, PowerIsTheRadioAndTheInterfaceTogether) {
    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    EXPECT_TRUE(wifi->powerOn());
    setRfkill("1", "0");
    EXPECT_FALSE(wifi->powerOn());
    setRfkill("0", "1");
    EXPECT_FALSE(wifi->powerOn());
    setRfkill("0", "0");
    setFlags("0x1002"); // IFF_UP cleared
    EXPECT_FALSE(wifi->powerOn());
    setFlags("0x1003");
    EXPECT_TRUE(wifi->powerOn());
    QFile::remove(m_sysfs.filePath(QStringLiteral("class/net/wlp2s0/flags")));
    EXPECT_FALSE(wifi->powerOn()) << "an interface that went away is off";
}

TEST_F(LinuxWiFiInterfaceTest, NotConnected) {
    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    m_transport->set(
        NL80211_CMD_GET_INTERFACE,
        fixtureReply(QStringLiteral("nl80211/interface-disconnected.hex"), NL80211_CMD_NEW_INTERFACE));
    m_transport->set(NL80211_CMD_GET_STATION, std::vector<Message>{});
    auto scan = fixtureReply(QStringLiteral("nl80211/scan-dump.hex"), NL80211_CMD_NEW_SCAN_RESULTS);
    scan.erase(scan.begin()); // the associated BSS is gone
    m_transport->set(NL80211_CMD_GET_SCAN, scan);
    EXPECT_EQ(wifi->ssid(), std::nullopt);
    EXPECT_EQ(wifi->bssid(), std::nullopt);
    EXPECT_EQ(wifi->associatedScanEntry(), std::nullopt);
    EXPECT_EQ(wifi->rssiValue(), 0);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 0.0);
    EXPECT_EQ(wifi->wlanChannel(), std::nullopt);
}

TEST_F(LinuxWiFiInterfaceTest, NameAndChannelFromTheAssociatedBssWhenTheInterfaceLeavesThemOut) {
    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    m_transport->set(
        NL80211_CMD_GET_INTERFACE,
        fixtureReply(QStringLiteral("nl80211/interface-disconnected.hex"), NL80211_CMD_NEW_INTERFACE));
    EXPECT_EQ(wifi->ssid(), QStringLiteral("Office"));
    EXPECT_EQ(wifi->wlanChannel(), (WiFiChannel{6, 1}));
}

TEST_F(LinuxWiFiInterfaceTest, MetricsTheDriverOmitsReadAsZero) {
    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    m_transport->set(NL80211_CMD_GET_STATION,
                     fixtureReply(QStringLiteral("nl80211/station-no-metrics.hex"), NL80211_CMD_NEW_STATION));
    m_transport->fail(NL80211_CMD_GET_SURVEY, -EOPNOTSUPP);
    EXPECT_EQ(wifi->bssid(), QStringLiteral("a4:2b:b0:c1:d2:e3"));
    EXPECT_EQ(wifi->rssiValue(), 0);
    EXPECT_EQ(wifi->noiseMeasurement(), 0);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 0.0);

    m_transport->set(NL80211_CMD_GET_STATION, fixtureReply(QStringLiteral("nl80211/station-legacy-rate.hex"),
                                                           NL80211_CMD_NEW_STATION));
    EXPECT_EQ(wifi->rssiValue(), -71);
    EXPECT_DOUBLE_EQ(wifi->transmitRate(), 54.0);
}

TEST_F(LinuxWiFiInterfaceTest, CachedResultsAreTheKernelsScanResults) {
    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    const auto cached = wifi->cachedScanResults();
    ASSERT_TRUE(cached.has_value());
    ASSERT_EQ(cached->size(), 5u);
    EXPECT_EQ((*cached)[0].ssid, QStringLiteral("Office"));
    EXPECT_EQ((*cached)[0].noiseMeasurement, 0) << "the survey has no figure for 2437 MHz";
    EXPECT_EQ((*cached)[1].noiseMeasurement, -95) << "the survey's figure for 5180 MHz";
    EXPECT_EQ((*cached)[2].ssid, std::nullopt);
    EXPECT_TRUE(m_transport->triggers().empty()) << "reading the cache scans nothing";

    m_transport->fail(NL80211_CMD_GET_SCAN, -ENETDOWN);
    EXPECT_EQ(wifi->cachedScanResults(), std::nullopt);
}

TEST_F(LinuxWiFiInterfaceTest, ScanOverNl80211WhenTheProcessMay) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlp2s0"), 3);
    auto wifi = makeClient(true)->interface();
    ASSERT_TRUE(wifi);

    const ScanResult broadcast = wifi->scanForNetworks(std::nullopt, true);
    EXPECT_TRUE(broadcast.ok());
    EXPECT_EQ(broadcast->size(), 5u);
    ASSERT_EQ(m_transport->triggers().size(), 1u);
    EXPECT_EQ(m_transport->triggers()[0], triggerScanRequest(3, std::nullopt));
    EXPECT_TRUE(nm.scanRequests().empty());

    const ScanResult withoutHidden = wifi->scanForNetworks(std::nullopt, false);
    EXPECT_EQ(withoutHidden->size(), 4u);
    for (const auto& e : *withoutHidden)
        EXPECT_TRUE(e.ssid.has_value());

    const ScanResult directed = wifi->scanForNetworks(QByteArray("Home-WPA3"), true);
    EXPECT_TRUE(directed.ok());
    ASSERT_EQ(directed->size(), 1u);
    EXPECT_EQ((*directed)[0].ssid, QStringLiteral("Home-WPA3"));
    EXPECT_EQ(m_transport->triggers().back(), triggerScanRequest(3, QByteArray("Home-WPA3")));

    const ScanResult nothing = wifi->scanForNetworks(QByteArray("Pixel 8"), true);
    EXPECT_TRUE(nothing.ok()) << "a directed scan that finds nothing is a success";
}

TEST_F(LinuxWiFiInterfaceTest, KernelFailuresAreScanErrors) {
    auto wifi = makeClient(true)->interface();
    ASSERT_TRUE(wifi);
    struct Case {
        ScanFailure::Kind kind;
        int code;
    };
    for (const Case& c :
         {Case{ScanFailure::Kind::Refused, -ENETDOWN}, Case{ScanFailure::Kind::Refused, -EBUSY},
          Case{ScanFailure::Kind::Aborted, -ECANCELED}, Case{ScanFailure::Kind::TimedOut, -ETIMEDOUT}}) {
        m_transport->setScanOutcome(ScanFailure{c.kind, kernelError(c.code)});
        const ScanResult r = wifi->scanForNetworks(std::nullopt, true);
        ASSERT_FALSE(r.ok()) << c.code;
        EXPECT_EQ(r.error().domain, QStringLiteral("nl80211"));
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_FALSE(r.error().description.isEmpty());
    }

    m_transport->setScanOutcome({});
    m_transport->fail(NL80211_CMD_GET_SCAN, -ENODEV);
    const ScanResult unreadable = wifi->scanForNetworks(std::nullopt, true);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().code, -ENODEV);
}

TEST_F(LinuxWiFiInterfaceTest, ScanThroughNetworkManagerWithoutTheCapability) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlp2s0"), 3);
    auto wifi = makeClient(false)->interface();
    ASSERT_TRUE(wifi);

    const ScanResult broadcast = wifi->scanForNetworks(std::nullopt, true);
    EXPECT_TRUE(broadcast.ok()) << (broadcast ? QString() : broadcast.error().description).toStdString();
    EXPECT_EQ(broadcast->size(), 5u);
    EXPECT_TRUE(m_transport->triggers().empty());

    const ScanResult directed = wifi->scanForNetworks(QByteArray("Home-WPA3"), true);
    EXPECT_TRUE(directed.ok());
    ASSERT_EQ(directed->size(), 1u);

    const auto requests = nm.scanRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].devicePath, QStringLiteral("/org/freedesktop/NetworkManager/Devices/3"));
    EXPECT_TRUE(requests[0].ssids.empty());
    EXPECT_EQ(requests[1].ssids, std::vector<QByteArray>{QByteArray("Home-WPA3")});
}

TEST_F(LinuxWiFiInterfaceTest, AKernelThatStillSaysNoFallsBackToNetworkManager) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlp2s0"), 3);
    m_transport->setScanOutcome(ScanFailure{ScanFailure::Kind::Refused, kernelError(-EPERM)});
    auto wifi = makeClient(true)->interface();
    ASSERT_TRUE(wifi);
    const ScanResult r = wifi->scanForNetworks(std::nullopt, true);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(m_transport->triggers().size(), 1u);
    EXPECT_EQ(nm.scanRequests().size(), 1u);
}

TEST_F(LinuxWiFiInterfaceTest, NetworkManagerRefusalIsAScanError) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlp2s0"), 3);
    nm.setRefusal(QStringLiteral("org.freedesktop.NetworkManager.Device.NotAllowed"),
                  QStringLiteral("Scanning not allowed immediately following previous scan"));
    auto wifi = makeClient(false)->interface();
    ASSERT_TRUE(wifi);
    const ScanResult r = wifi->scanForNetworks(std::nullopt, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, QStringLiteral("org.freedesktop.NetworkManager"));
    EXPECT_EQ(r.error().code, static_cast<int>(NetworkManagerScanError::Refused));
    EXPECT_TRUE(r.error().description.contains(
        QStringLiteral("Scanning not allowed immediately following previous scan")));
}

TEST_F(LinuxWiFiInterfaceTest, NetworkManagerTimeOutIsAScanError) {
    FakeNetworkManager nm(m_bus);
    nm.addDevice(QStringLiteral("wlp2s0"), 3);
    nm.setScanBehaviour(FakeNetworkManager::ScanBehaviour::NeverComplete);
    auto wifi = makeClient(false, true, std::chrono::milliseconds(400))->interface();
    ASSERT_TRUE(wifi);
    const auto started = std::chrono::steady_clock::now();
    const ScanResult r = wifi->scanForNetworks(std::nullopt, true);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, static_cast<int>(NetworkManagerScanError::TimedOut));
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(LinuxWiFiInterfaceTest, WithoutTheCapabilityAndWithoutNetworkManagerTheScanFails) {
    auto wifi = makeClient(false, false)->interface();
    ASSERT_TRUE(wifi);
    const ScanResult r = wifi->scanForNetworks(std::nullopt, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, static_cast<int>(NetworkManagerScanError::Unavailable));
    EXPECT_TRUE(r.error().description.contains(QStringLiteral("CAP_NET_ADMIN")));
}

TEST_F(LinuxWiFiInterfaceTest, SavedProfilesAndPreferredNetworksFromNetworkManager) {
    FakeNetworkManager nm(m_bus);
    nm.addConnection(FakeNetworkManager::wifiConnection(QStringLiteral("Office"), "Office"));
    nm.addConnection(FakeNetworkManager::wifiConnection(QStringLiteral("Pixel 8"), "Pixel 8", false));
    testsupport::NMSettingsMap wired;
    wired.insert(QStringLiteral("connection"),
                 QVariantMap{{QStringLiteral("id"), QStringLiteral("Wired")},
                             {QStringLiteral("type"), QStringLiteral("802-3-ethernet")}});
    nm.addConnection(wired);
    nm.addConnection(FakeNetworkManager::wifiConnection(QStringLiteral("Other card"), "Lab", true,
                                                        QStringLiteral("wlan9")));
    nm.addConnection(FakeNetworkManager::wifiConnection(QStringLiteral("iPhone"), "iPhone", true,
                                                        QStringLiteral("wlp2s0")));
    nm.addConnection(FakeNetworkManager::wifiConnection(QStringLiteral("Office 2"), "Office", true));

    auto wifi = makeClient()->interface();
    ASSERT_TRUE(wifi);
    const auto profiles = wifi->networkProfiles();
    ASSERT_TRUE(profiles.has_value());
    std::vector<std::optional<QString>> names;
    for (const auto& p : *profiles)
        names.push_back(p.ssid);
    EXPECT_EQ(names,
              (std::vector<std::optional<QString>>{QStringLiteral("Office"), QStringLiteral("Pixel 8"),
                                                   QStringLiteral("iPhone"), QStringLiteral("Office")}));
    EXPECT_EQ(wifi->preferredNetworkNames(),
              (std::vector<QString>{QStringLiteral("Office"), QStringLiteral("iPhone")}));
}

TEST_F(LinuxWiFiInterfaceTest, WithoutNetworkManagerThereAreNoSavedNetworks) {
    auto wifi = makeClient(true, false)->interface();
    ASSERT_TRUE(wifi);
    const auto profiles = wifi->networkProfiles();
    ASSERT_TRUE(profiles.has_value());
    EXPECT_TRUE(profiles->empty());
    EXPECT_TRUE(wifi->preferredNetworkNames().empty());
}
