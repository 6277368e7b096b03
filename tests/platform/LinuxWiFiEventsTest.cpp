// Which kernel messages become which Wi-Fi callback, and the event monitor on this machine.
#include "platform/linux/LinuxWiFiEvents.h"

#include "platform/Platform.h"
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/Nl80211Attributes.h"
#include "support/NetworkNamespace.h"
#include "support/QStringPrinter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/nl80211.h>
#include <linux/rfkill.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::linuxwifi;

// --- Pure pieces -----------------------------------------------------------------------------------------

TEST(LinuxWiFiEvents, Nl80211Commands) {
    EXPECT_EQ(eventsForNl80211Command(NL80211_CMD_CONNECT), (EventMask{true, true, false}));
    EXPECT_EQ(eventsForNl80211Command(NL80211_CMD_DISCONNECT), (EventMask{true, true, false}));
    EXPECT_EQ(eventsForNl80211Command(NL80211_CMD_ROAM), (EventMask{false, true, false}));
    EXPECT_EQ(eventsForNl80211Command(NL80211_CMD_CH_SWITCH_NOTIFY), (EventMask{false, true, false}));
    EXPECT_EQ(eventsForNl80211Command(NL80211_CMD_NEW_INTERFACE), (EventMask{false, false, true}));
    EXPECT_EQ(eventsForNl80211Command(NL80211_CMD_DEL_INTERFACE), (EventMask{false, false, true}));
    for (int c : {NL80211_CMD_AUTHENTICATE, NL80211_CMD_ASSOCIATE, NL80211_CMD_NEW_STATION,
                  NL80211_CMD_NEW_SCAN_RESULTS, NL80211_CMD_TRIGGER_SCAN, NL80211_CMD_FRAME})
        EXPECT_FALSE(eventsForNl80211Command(static_cast<uint8_t>(c)).any()) << c;
    // Interfaces coming, going or changing mode (a station turned monitor), and connections made or
    // lost, may change the choice; a roam keeps the interface connected.
    for (int c : {NL80211_CMD_NEW_INTERFACE, NL80211_CMD_DEL_INTERFACE, NL80211_CMD_SET_INTERFACE,
                  NL80211_CMD_CONNECT, NL80211_CMD_DISCONNECT})
        EXPECT_TRUE(mayMoveChoice(static_cast<uint8_t>(c))) << c;
    for (int c : {NL80211_CMD_ROAM, NL80211_CMD_NEW_SCAN_RESULTS, NL80211_CMD_CH_SWITCH_NOTIFY})
        EXPECT_FALSE(mayMoveChoice(static_cast<uint8_t>(c))) << c;
}

TEST(LinuxWiFiEvents, EventsNameTheirInterfaceAfterItIsGone) {
    // The kernel knows index 4 as wlan1; index 9 was wlan9, deleted before its messages are read.
    InterfaceNames names([](uint32_t ifindex) { return ifindex == 4 ? QStringLiteral("wlan1") : QString(); });
    const auto interfaceMessage = [](std::optional<uint32_t> ifindex, std::optional<QString> name) {
        nl80211::AttributeWriter w;
        if (ifindex)
            w.putU32(NL80211_ATTR_IFINDEX, *ifindex);
        if (name)
            w.putString(NL80211_ATTR_IFNAME, *name);
        w.putU32(NL80211_ATTR_WIPHY, 1);
        return w.data();
    };
    const struct {
        const char* what;
        QByteArray message;
        QString name;
    } cases[] = {
        {"an index the kernel knows", interfaceMessage(4, std::nullopt), QStringLiteral("wlan1")},
        {"a deleted interface, by its message's name", interfaceMessage(9, QStringLiteral("wlan9")),
         QStringLiteral("wlan9")},
        {"a later message of it, by index only: the name seen before", interfaceMessage(9, std::nullopt),
         QStringLiteral("wlan9")},
        {"an index never seen", interfaceMessage(12, std::nullopt), QString()},
        {"a P2P device: no index, no name", interfaceMessage(std::nullopt, std::nullopt), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names.of(nl80211::messageIfindex(c.message), nl80211::messageIfname(c.message)), c.name)
            << c.what;
}

namespace {

QByteArray linkMessage(uint16_t type, int32_t index, uint32_t flags, const QString& name) {
    const QByteArray attributes = nl80211::AttributeWriter().putString(IFLA_IFNAME, name).data();
    QByteArray info(16, '\0');
    std::memcpy(info.data() + 4, &index, 4);
    std::memcpy(info.data() + 8, &flags, 4);
    const uint32_t length = 16 + info.size() + attributes.size();
    QByteArray header(16, '\0');
    std::memcpy(header.data(), &length, 4);
    std::memcpy(header.data() + 4, &type, 2);
    return header + info + attributes;
}

QByteArray rfkillEvent(uint32_t index, uint8_t type, uint8_t op, bool soft, bool hard, int size = 8) {
    QByteArray e(size, '\0');
    std::memcpy(e.data(), &index, 4);
    e[4] = char(type);
    e[5] = char(op);
    e[6] = char(soft);
    e[7] = char(hard);
    return e;
}

} // namespace

TEST(LinuxWiFiEvents, RtnetlinkLinkMessages) {
    const QByteArray datagram =
        linkMessage(RTM_NEWLINK, 3, IFF_UP | IFF_BROADCAST, QStringLiteral("wlp2s0")) +
        linkMessage(RTM_NEWADDR, 3, 0, QStringLiteral("ignored")) +
        linkMessage(RTM_DELLINK, 7, 0, QStringLiteral("wlan1"));
    const auto messages = parseRtnetlinkDatagram(datagram);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (LinkMessage{3, IFF_UP | IFF_BROADCAST, QStringLiteral("wlp2s0"), false}));
    EXPECT_EQ(messages[1], (LinkMessage{7, 0, QStringLiteral("wlan1"), true}));
    EXPECT_EQ(parseRtnetlinkDatagram(datagram.left(20)).size(), 0u);

    // A route added or removed may move the choice between two connected interfaces.
    EXPECT_FALSE(changesRoutes(datagram));
    EXPECT_TRUE(changesRoutes(linkMessage(RTM_NEWLINK, 3, 0, QStringLiteral("wlp2s0")) +
                              linkMessage(RTM_NEWROUTE, 0, 0, {})));
    EXPECT_TRUE(changesRoutes(linkMessage(RTM_DELROUTE, 0, 0, {})));
}

TEST(LinuxWiFiEvents, OnlyUpAndDownOfWiFiInterfacesArePowerChanges) {
    LinkPowerTracker t;
    t.seed(3, true);
    EXPECT_FALSE(t.changes({3, IFF_UP | IFF_RUNNING, QStringLiteral("wlp2s0"), false}, true))
        << "carrier only";
    EXPECT_TRUE(t.changes({3, 0, QStringLiteral("wlp2s0"), false}, true));
    EXPECT_FALSE(t.changes({3, 0, QStringLiteral("wlp2s0"), false}, true));
    EXPECT_TRUE(t.changes({3, IFF_UP, QStringLiteral("wlp2s0"), false}, true));
    EXPECT_FALSE(t.changes({2, 0, QStringLiteral("eth0"), false}, false)) << "not Wi-Fi";
    EXPECT_TRUE(t.changes({9, IFF_UP, QStringLiteral("wlan1"), false}, true)) << "a new Wi-Fi interface";
    EXPECT_TRUE(t.changes({9, 0, QStringLiteral("wlan1"), true}, false)) << "a followed interface removed";
    EXPECT_FALSE(t.changes({2, 0, QStringLiteral("eth0"), true}, false));
}

TEST(LinuxWiFiEvents, RfkillEventsOfEitherSize) {
    const auto v1 = parseRfkillEvents(rfkillEvent(0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, true, false), 8);
    ASSERT_EQ(v1.size(), 1u);
    EXPECT_EQ(v1[0], (RfkillEvent{0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, true, false}));
    const auto ext = parseRfkillEvents(rfkillEvent(2, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_ADD, false, true, 9) +
                                           rfkillEvent(3, RFKILL_TYPE_WLAN, RFKILL_OP_ADD, false, false, 9),
                                       9);
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext[1].index, 3u);
    EXPECT_TRUE(parseRfkillEvents(QByteArray(4, '\0'), 4).empty());
}

TEST(LinuxWiFiEvents, RfkillChangesOfWiFiRadios) {
    RfkillTracker t;
    EXPECT_TRUE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_ADD, false, false}));
    EXPECT_FALSE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, false, false}));
    EXPECT_TRUE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, true, false}));
    EXPECT_FALSE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, true, true})) << "still blocked";
    EXPECT_TRUE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, false, false}));
    EXPECT_FALSE(t.changes({1, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_CHANGE, true, false}));
    EXPECT_TRUE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_DEL, false, false}));
    EXPECT_FALSE(t.changes({0, RFKILL_TYPE_WLAN, RFKILL_OP_DEL, false, false}));
}

// --- On this machine -------------------------------------------------------------------------------------

namespace {

bool nl80211Resolves() {
    return nl80211::LibnlTransport::open().ok();
}

class RecordingDelegate final : public WiFiEventDelegate {
public:
    void ssidDidChange(const QString& name) override { record("ssid", name); }
    void linkDidChange(const QString& name) override { record("link", name); }
    void powerStateDidChange(const QString& name) override { record("power", name); }

    struct Event {
        std::string kind;
        QString name;
        std::thread::id thread;
    };
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void record(const char* kind, const QString& name) {
        std::lock_guard lock(m_mutex);
        m_events.push_back({kind, name, std::this_thread::get_id()});
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace

TEST(LinuxWiFiClientHere, WithoutTheNl80211FamilyThereIsNoInterface) {
    if (nl80211Resolves())
        GTEST_SKIP() << "this machine has a Wi-Fi driver";
    LinuxWiFiClient client;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(client.interface());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(LinuxWiFiClientHere, AssociationEventsCannotBeRegisteredWithoutNl80211) {
    if (nl80211Resolves())
        GTEST_SKIP() << "this machine has a Wi-Fi driver";
    LinuxWiFiClient client;
    for (WiFiEventType type : {WiFiEventType::SSIDDidChange, WiFiEventType::LinkDidChange}) {
        const Result<void> started = client.startMonitoringEvent(type);
        ASSERT_FALSE(started.ok()) << "registration " << static_cast<int>(type) << " should fail";
        EXPECT_TRUE(started.error().description.contains(QStringLiteral("nl80211")))
            << started.error().description.toStdString();
    }
}

TEST(LinuxWiFiClientHere, UnknownEventTypesFail) {
    LinuxWiFiClient client;
    EXPECT_FALSE(client.startMonitoringEvent(static_cast<WiFiEventType>(3)).ok());
}

namespace {

// Lets the main loop deliver what the kernel sends; the deadline only bounds a failure.
template <typename Condition> bool processEventsUntil(Condition done) {
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

TEST(LinuxWiFiClientHere, InterfaceEventsArriveOnTheMainLoopWithoutAThread) {
    testsupport::NetworkNamespace ns;
    if (!ns.isReady())
        GTEST_SKIP() << ns.error().toStdString();
    // Qt starts its D-Bus thread with the first client's bus; count after that.
    EXPECT_TRUE(LinuxWiFiClient{}.startMonitoringEvent(WiFiEventType::PowerDidChange).ok());
    const int threadsBefore = threadCount();
    int transportsOpened = 0;
    std::unique_ptr<LinuxWiFiClient> client;
    RecordingDelegate delegate;
    {
        // The client's sockets are opened inside the namespace and stay there.
        testsupport::NetworkNamespace::Entered inside(ns);
        ASSERT_TRUE(inside.ok());
        LinuxWiFiOptions options;
        options.openTransport = [&transportsOpened]() -> std::shared_ptr<nl80211::Transport> {
            ++transportsOpened;
            return nullptr; // no Wi-Fi driver
        };
        client = std::make_unique<LinuxWiFiClient>(std::move(options));
        // No Wi-Fi card here: the test's veth stands in for one.
        client->setWirelessPredicate([](const QString& name) { return name == QLatin1String("wlt0"); });
        client->setDelegate(&delegate);
        ASSERT_TRUE(client->startMonitoringEvent(WiFiEventType::PowerDidChange).ok());
    }
    EXPECT_LE(threadCount(), threadsBefore) << "the monitor waits on the main loop, not on a thread";
    EXPECT_TRUE(client->stationInterfaceName().isEmpty());
    EXPECT_TRUE(client->stationInterfaceName().isEmpty());
    EXPECT_EQ(transportsOpened, 1) << "the choice is kept until an interface event";

    ASSERT_TRUE(ns.ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("wlt0"),
                       QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                       QStringLiteral("name"), QStringLiteral("wlt1")}))
        << ns.error().toStdString();
    ASSERT_TRUE(
        ns.ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("wlt0"), QStringLiteral("up")}))
        << ns.error().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return !delegate.events().empty(); }));
    const auto events = delegate.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, QStringLiteral("wlt0"));
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, "power") << "only registered callbacks are called";
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(client->stationInterfaceName().isEmpty());
    EXPECT_EQ(transportsOpened, 2) << "an interface event drops the choice";
    client->setDelegate(nullptr);
}

TEST(LinuxWiFiClientHere, RfkillPowerEventsNameTheInterfaceOfTheirRadio) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // wlan1 and its second interface on the radio of switch 2, wlan3 on that of switch 4.
    for (const char* path :
         {"sys/class/net/wlan1/phy80211/rfkill2", "sys/class/net/wlan1mon/phy80211/rfkill2",
          "sys/class/net/wlan3/phy80211/rfkill4", "sys/class/net/eth0"})
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QString::fromLatin1(path))));
    const QString device = dir.filePath(QStringLiteral("rfkill"));
    ASSERT_EQ(::mkfifo(device.toLocal8Bit().constData(), 0600), 0);
    // Held open for writing throughout, so the monitor's end never reads an end of file.
    const int writer = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);

    EventMonitor monitor(EventSourcePaths{dir.filePath(QStringLiteral("sys")), device});
    QString chosen = QStringLiteral("wlan1");
    monitor.setChosenInterface([&chosen] { return chosen; });
    monitor.setWirelessPredicate([](const QString&) { return false; }); // no link events of its own
    RecordingDelegate delegate;
    monitor.setDelegate(&delegate);
    ASSERT_TRUE(monitor.start(WiFiEventType::PowerDidChange).ok());

    const struct {
        uint32_t index;
        uint8_t type;
        QString chosen;
        QString expected;
    } cases[] = {
        {4, RFKILL_TYPE_WLAN, QStringLiteral("wlan1"), QStringLiteral("wlan3")}, // another radio's
        {2, RFKILL_TYPE_WLAN, QStringLiteral("wlan1"), QStringLiteral("wlan1")}, // the chosen one's
        {2, RFKILL_TYPE_WLAN, QStringLiteral("wlan3"), QStringLiteral("wlan1")}, // its first by name
        {7, RFKILL_TYPE_ALL, QStringLiteral("wlan3"), QStringLiteral("wlan3")},  // no radio's: the chosen
    };
    bool blocked = false;
    for (const auto& c : cases) {
        chosen = c.chosen;
        blocked = !blocked;
        const QByteArray e = rfkillEvent(c.index, c.type, RFKILL_OP_CHANGE, blocked, false);
        const std::size_t before = delegate.events().size();
        ASSERT_EQ(::write(writer, e.constData(), e.size()), e.size());
        ASSERT_TRUE(processEventsUntil([&] { return delegate.events().size() > before; }));
        const auto events = delegate.events();
        EXPECT_EQ(events.back().kind, "power");
        EXPECT_EQ(events.back().name, c.expected)
            << "switch " << c.index << ", reading " << c.chosen.toStdString();
    }
    monitor.setDelegate(nullptr);
    ::close(writer);
}

TEST(LinuxWiFiServices, TheLinuxSetHasTheWiFiClientAndLocation) {
    const Services s = makeLinuxServices();
    ASSERT_TRUE(s.wifi);
    ASSERT_TRUE(s.location);
    EXPECT_EQ(s.location->authorizationStatus(), LocationAuthorization::Status::AuthorizedAlways);
    if (!nl80211Resolves()) {
        EXPECT_FALSE(s.wifi->interface());
    }
}
