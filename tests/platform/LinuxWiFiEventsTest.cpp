// Which kernel messages become which Wi-Fi callback, and the event monitor on this machine.
#include "platform/linux/LinuxWiFiEvents.h"

#include "platform/Platform.h"
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/Nl80211Attributes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <condition_variable>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/nl80211.h>
#include <linux/rfkill.h>
#include <linux/rtnetlink.h>
#include <time.h>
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
    return nl80211::LibnlTransport::open() != nullptr;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

class RecordingDelegate final : public WiFiEventDelegate {
public:
    void ssidDidChange(const QString& name) override { record("ssid", name); }
    void linkDidChange(const QString& name) override { record("link", name); }
    void powerStateDidChange(const QString& name) override { record("power", name); }

    bool waitFor(const std::string& kind, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const auto& e : m_events)
                if (e.kind == kind)
                    return true;
            return false;
        });
    }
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
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({kind, name, std::this_thread::get_id()});
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

bool runIp(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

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
        try {
            client.startMonitoringEvent(type);
            ADD_FAILURE() << "registration " << static_cast<int>(type) << " should throw";
        } catch (const WiFiMonitoringError& e) {
            EXPECT_NE(std::string(e.what()).find("nl80211"), std::string::npos) << e.what();
        }
    }
}

TEST(LinuxWiFiClientHere, UnknownEventTypesThrow) {
    LinuxWiFiClient client;
    EXPECT_THROW(client.startMonitoringEvent(static_cast<WiFiEventType>(3)), WiFiMonitoringError);
}

TEST(LinuxWiFiClientHere, PowerMonitoringWaitsWithoutSpinning) {
    const double before = processCpuSeconds();
    {
        LinuxWiFiClient client;
        RecordingDelegate delegate;
        client.setDelegate(&delegate);
        ASSERT_NO_THROW(client.startMonitoringEvent(WiFiEventType::PowerDidChange));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        client.setDelegate(nullptr);
    }
    // Half a second of an idle monitor thread (and its creation and shutdown) costs next to nothing.
    EXPECT_LT(processCpuSeconds() - before, 0.1);
}

TEST(LinuxWiFiClientHere, InterfaceUpAndDownReachThePowerCallbackOffTheMainThread) {
    const QString a = QStringLiteral("cvw%1a").arg(getpid() % 100000);
    const QString b = QStringLiteral("cvw%1b").arg(getpid() % 100000);
    runIp({QStringLiteral("link"), QStringLiteral("del"), a});
    if (!runIp({QStringLiteral("link"), QStringLiteral("add"), a, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), b}))
        GTEST_SKIP() << "cannot create a veth pair here (needs CAP_NET_ADMIN)";
    struct RemoveLink {
        QString name;
        ~RemoveLink() { runIp({QStringLiteral("link"), QStringLiteral("del"), name}); }
    } removeLink{a};

    {
        LinuxWiFiClient client;
        // No Wi-Fi card here: let the test's veth stand in for one.
        client.setWirelessPredicate([a](const QString& name) { return name == a; });
        RecordingDelegate delegate;
        client.setDelegate(&delegate);
        client.startMonitoringEvent(WiFiEventType::PowerDidChange);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        EXPECT_TRUE(runIp({QStringLiteral("link"), QStringLiteral("set"), a, QStringLiteral("up")}));
        EXPECT_TRUE(delegate.waitFor("power", std::chrono::seconds(3)));
        const auto events = delegate.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].name, a);
        EXPECT_NE(events[0].thread, std::this_thread::get_id());
        for (const auto& e : events)
            EXPECT_EQ(e.kind, "power") << "only registered callbacks are called";
        client.setDelegate(nullptr);
    }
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
