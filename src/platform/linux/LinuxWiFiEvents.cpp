/*
 * Turns kernel notifications into Wi-Fi delegate events. Pure functions map nl80211 commands,
 * rtnetlink link and route messages and rfkill records to event masks, and the two trackers keep
 * per-index state so that only real power changes count. EventMonitor opens its sources on demand
 * (nl80211 MLME and config multicast sockets, an rtnetlink socket, the rfkill device), each
 * watched by a QSocketNotifier on the event loop. Each wake-up clears m_delivered, drains its
 * socket, calls the interfaces-changed callback first so the client's choice is refreshed, and
 * delivers events per interface name. followChoice then announces a moved choice, skipping events
 * that were already delivered to that name during the same wake-up.
 */
#include "platform/linux/LinuxWiFiEvents.h"

#include "platform/linux/LinuxWiFiSystem.h"
#include "platform/linux/Nl80211Messages.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rfkill.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::linuxwifi {

// --- Pure pieces --------------------------------------------------------------------------------------

EventMask eventsForNl80211Command(uint8_t command) {
    // Connect and disconnect change both the SSID and the link; roam and channel switch change
    // only the link; creating or deleting an interface counts as a power change. Any other command
    // yields an empty mask.
    EventMask m;
    switch (command) {
    case NL80211_CMD_CONNECT:
    case NL80211_CMD_DISCONNECT:
        m.ssid = true;
        m.link = true;
        break;
    case NL80211_CMD_ROAM:
    case NL80211_CMD_CH_SWITCH_NOTIFY:
        m.link = true;
        break;
    case NL80211_CMD_NEW_INTERFACE:
    case NL80211_CMD_DEL_INTERFACE:
        m.power = true;
        break;
    default:
        break;
    }
    return m;
}

std::vector<LinkMessage> parseRtnetlinkDatagram(QByteArrayView datagram) {
    // After the netlink header: struct ifinfomsg (16 bytes: family, pad, type, index, flags, change),
    // then rtattrs; IFLA_IFNAME holds the name.
    constexpr qsizetype kIfInfo = 16;
    std::vector<LinkMessage> out;
    nl80211::forEachNetlinkMessage(datagram, [&](uint16_t type, QByteArrayView body) {
        // A body shorter than a full ifinfomsg is skipped rather than read past its end.
        if ((type != RTM_NEWLINK && type != RTM_DELLINK) || body.size() < kIfInfo)
            return;
        LinkMessage m;
        int32_t index = 0;
        uint32_t flags = 0;
        // memcpy reads the index at offset 4 and the flags at offset 8 in host byte order without
        // needing aligned data.
        std::memcpy(&index, body.data() + 4, 4);
        std::memcpy(&flags, body.data() + 8, 4);
        m.ifindex = index;
        m.flags = flags;
        m.removed = type == RTM_DELLINK;
        // rtattrs share the netlink attribute layout.
        if (auto name = nl80211::AttributeMap(body.sliced(kIfInfo)).string(IFLA_IFNAME))
            m.name = *name;
        out.push_back(std::move(m));
    });
    return out;
}

bool changesRoutes(QByteArrayView datagram) {
    bool routes = false;
    // True when any message in the datagram adds or deletes a route; the route contents themselves
    // are never read.
    nl80211::forEachNetlinkMessage(datagram, [&](uint16_t type, QByteArrayView) {
        routes = routes || type == RTM_NEWROUTE || type == RTM_DELROUTE;
    });
    return routes;
}

// These are the commands after which a different station interface may be the chosen one; roam and
// channel switch are not among them.
bool mayMoveChoice(uint8_t command) {
    return command == NL80211_CMD_NEW_INTERFACE || command == NL80211_CMD_DEL_INTERFACE ||
           command == NL80211_CMD_SET_INTERFACE || command == NL80211_CMD_CONNECT ||
           command == NL80211_CMD_DISCONNECT;
}

// Returns true only for a power-relevant change. Example: index 3 is tracked as up and a message
// arrives without IFF_UP, so it is stored as down and true is returned; the same flags again
// return false. Removing an untracked index returns false, and an unknown non-wireless index is
// never tracked.
bool LinkPowerTracker::changes(const LinkMessage& message, bool wireless) {
    auto it = m_up.find(message.ifindex);
    if (message.removed) {
        if (it == m_up.end())
            return false;
        m_up.erase(it);
        return true;
    }
    if (it == m_up.end()) {
        if (!wireless)
            return false;
        m_up[message.ifindex] = (message.flags & IFF_UP) != 0;
        return true; // a Wi-Fi interface that was not there before
    }
    const bool up = (message.flags & IFF_UP) != 0;
    if (it->second == up)
        return false; // carrier, operstate or statistics: not a power change
    it->second = up;
    return true;
}

InterfaceNames::InterfaceNames(std::function<QString(uint32_t)> kernelName)
    : m_kernelName(std::move(kernelName)) {}

// Index 0 and empty names are ignored. Pruning runs only when a new index would be added at 64 or
// more entries, so the map can still exceed 64 when every kernel name still resolves.
void InterfaceNames::learn(uint32_t ifindex, const QString& name) {
    if (ifindex == 0 || name.isEmpty())
        return;
    // Indexes are not reused soon, but a machine that adds and deletes interfaces for ever should
    // not grow this for ever: names of indexes the kernel no longer has go first.
    if (m_seen.size() >= 64 && !m_seen.count(ifindex))
        std::erase_if(m_seen, [this](const auto& entry) { return m_kernelName(entry.first).isEmpty(); });
    m_seen[ifindex] = name;
}

// Precedence: a non-empty name carried by the message (also remembered), then the kernel's current
// name for the index, then the last name remembered for it, which still names deleted interfaces.
// With neither an index nor a name, the result is empty.
QString InterfaceNames::of(std::optional<uint32_t> ifindex, const std::optional<QString>& messageName) {
    if (messageName && !messageName->isEmpty()) {
        if (ifindex)
            learn(*ifindex, *messageName);
        return *messageName;
    }
    if (!ifindex)
        return {};
    if (QString name = m_kernelName(*ifindex); !name.isEmpty()) {
        learn(*ifindex, name);
        return name;
    }
    const auto it = m_seen.find(*ifindex);
    return it == m_seen.end() ? QString() : it->second;
}

// Reads fixed records of eventSize bytes, taking the index, type, op and the soft and hard bytes
// from the first 8 bytes; any trailing partial record is dropped. Example: 16 bytes with eventSize
// 8 give two events, and 12 bytes give one.
std::vector<RfkillEvent> parseRfkillEvents(QByteArrayView data, int eventSize) {
    std::vector<RfkillEvent> out;
    if (eventSize < 8)
        return out;
    for (qsizetype at = 0; data.size() - at >= eventSize; at += eventSize) {
        RfkillEvent e;
        std::memcpy(&e.index, data.data() + at, 4);
        e.type = static_cast<uint8_t>(data[at + 4]);
        e.op = static_cast<uint8_t>(data[at + 5]);
        e.soft = data[at + 6] != 0;
        e.hard = data[at + 7] != 0;
        out.push_back(e);
    }
    return out;
}

// Only WLAN switches and switches of all radios count, and a soft or hard block both mean blocked.
// A switch seen for the first time always counts as a change; deleting an unknown switch does not.
bool RfkillTracker::changes(const RfkillEvent& event) {
    if (event.type != RFKILL_TYPE_WLAN && event.type != RFKILL_TYPE_ALL)
        return false;
    const bool blocked = event.soft || event.hard;
    auto it = m_blocked.find(event.index);
    if (event.op == RFKILL_OP_DEL) {
        if (it == m_blocked.end())
            return false;
        m_blocked.erase(it);
        return true;
    }
    if (it == m_blocked.end()) {
        m_blocked[event.index] = blocked;
        return true;
    }
    if (it->second == blocked)
        return false;
    it->second = blocked;
    return true;
}

// --- The monitor --------------------------------------------------------------------------------------

struct EventMonitor::Sources {
    // Null sockets and descriptors of -1 mean that source is not open yet; each open function
    // checks this so it can be called repeatedly.
    std::unique_ptr<nl80211::MulticastSocket> mlme;
    std::unique_ptr<nl80211::MulticastSocket> config;
    int rtnetlink = -1;
    int rfkill = -1;
    // A source whose socket failed for good has its notifier switched off, so it cannot wake the loop
    // forever.
    std::unique_ptr<QSocketNotifier> mlmeNotifier;
    std::unique_ptr<QSocketNotifier> configNotifier;
    std::unique_ptr<QSocketNotifier> rtnetlinkNotifier;
    std::unique_ptr<QSocketNotifier> rfkillNotifier;

    ~Sources() {
        // Notifiers go before the descriptors they watch.
        mlmeNotifier.reset();
        configNotifier.reset();
        rtnetlinkNotifier.reset();
        rfkillNotifier.reset();
        if (rtnetlink >= 0)
            ::close(rtnetlink);
        if (rfkill >= 0)
            ::close(rfkill);
    }
};

namespace {

// Using the notifier as the connection's context means the handler is disconnected once the
// notifier is destroyed.
template <typename Handler> std::unique_ptr<QSocketNotifier> notifierFor(int fd, Handler handler) {
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), std::move(handler));
    return notifier;
}

// Empty when the kernel no longer has an interface with this index.
QString nameOfIndex(uint32_t ifindex) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(ifindex, name))
        return QString::fromLocal8Bit(name);
    return {};
}

} // namespace

EventMonitor::EventMonitor(EventSourcePaths paths)
    : m_paths(std::move(paths)), m_sources(std::make_unique<Sources>()), m_names(nameOfIndex) {}

EventMonitor::~EventMonitor() = default;

void EventMonitor::setWirelessPredicate(std::function<bool(const QString&)> predicate) {
    m_isWireless = std::move(predicate);
}

// The test predicate, when set, replaces the sysfs check entirely.
bool EventMonitor::wireless(const QString& name) const {
    return m_isWireless ? m_isWireless(name) : isWireless(m_paths.sysfsRoot, name);
}

bool EventMonitor::isRegistered(WiFiEventType type) const {
    switch (type) {
    case WiFiEventType::SSIDDidChange:
        return m_ssid;
    case WiFiEventType::LinkDidChange:
        return m_link;
    case WiFiEventType::PowerDidChange:
        return m_power;
    }
    return false;
}

void EventMonitor::setDelegate(WiFiEventDelegate* delegate) {
    m_delegate = delegate;
}

// Opens only once; later calls succeed at once. On a failed bind the error is built before close
// so that errno cannot be overwritten.
Result<void> EventMonitor::openRtnetlink() {
    Sources& s = *m_sources;
    if (s.rtnetlink >= 0)
        return {};
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return describedError(QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Routes too: the default route decides between two connected interfaces.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        const Error error = describedError(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return error;
    }
    s.rtnetlink = fd;
    s.rtnetlinkNotifier = notifierFor(fd, [this] { handleRtnetlink(); });
    return {};
}

// Opens only once. On failure nothing is stored, so a later call tries again.
Result<void> EventMonitor::openMlme() {
    Sources& s = *m_sources;
    if (s.mlme)
        return {};
    auto mlme = nl80211::MulticastSocket::open({NL80211_MULTICAST_GROUP_MLME});
    if (!mlme)
        return mlme.error();
    s.mlme = std::move(*mlme);
    s.mlmeNotifier = notifierFor(s.mlme->fd(), [this] { handleNl80211(*m_sources->mlme); });
    return {};
}

void EventMonitor::openConfig() {
    Sources& s = *m_sources;
    if (s.config)
        return;
    // Optional: there may be no Wi-Fi driver yet; rtnetlink still sees interfaces come and go.
    s.config = nl80211::MulticastSocket::open({NL80211_MULTICAST_GROUP_CONFIG}).valueOr(nullptr);
    if (s.config)
        s.configNotifier = notifierFor(s.config->fd(), [this] { handleNl80211(*m_sources->config); });
}

// Fails only when rtnetlink cannot be opened; the config and MLME sockets are best effort. The
// callback is stored only on success.
bool EventMonitor::watchInterfaces(std::function<void()> changed) {
    if (!openRtnetlink())
        return false;
    openConfig();
    (void)openMlme(); // optional: a connection made or lost moves the choice too
    m_interfacesChanged = std::move(changed);
    return true;
}

// Registration is per event type. For power, the link tracker is seeded from sysfs, so the first
// message about an existing Wi-Fi interface is compared with its real state instead of counting as
// a new interface.
Result<void> EventMonitor::start(WiFiEventType type) {
    Sources& s = *m_sources;
    switch (type) {
    case WiFiEventType::SSIDDidChange:
    case WiFiEventType::LinkDidChange: {
        if (const Result<void> opened = openMlme(); !opened)
            return describedError(QStringLiteral("Cannot monitor Wi-Fi association events: %1")
                                      .arg(opened.error().description));
        (type == WiFiEventType::SSIDDidChange ? m_ssid : m_link) = true;
        break;
    }
    case WiFiEventType::PowerDidChange: {
        if (m_power)
            break;
        if (const Result<void> opened = openRtnetlink(); !opened)
            return describedError(QStringLiteral("Cannot monitor network interface changes: %1")
                                      .arg(opened.error().description));
        for (const NetInterface& i : wirelessInterfaces(m_paths.sysfsRoot)) {
            m_linkTracker.seed(i.ifindex, i.up);
            m_names.learn(uint32_t(i.ifindex), i.name);
        }
        // Optional: rfkill blocks already take the interface down, and there may be no Wi-Fi driver yet.
        if (s.rfkill < 0) {
            s.rfkill =
                ::open(m_paths.rfkillDevice.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (s.rfkill >= 0) {
                // The device queues one event per existing switch on open: the starting state.
                char buffer[64];
                // Reads until the non-blocking device reports nothing more. These initial events
                // only seed the tracker and are never delivered. Each read is treated as one
                // record.
                for (ssize_t n; (n = ::read(s.rfkill, buffer, sizeof buffer)) > 0;)
                    for (const RfkillEvent& e : parseRfkillEvents(QByteArrayView(buffer, n), int(n)))
                        m_rfkillTracker.changes(e);
                s.rfkillNotifier = notifierFor(s.rfkill, [this] { handleRfkill(); });
            }
        }
        openConfig();
        m_power = true;
        break;
    }
    default:
        return describedError(QStringLiteral("Unknown Wi-Fi event type %1").arg(static_cast<int>(type)));
    }
    return {};
}

// Any drain error except -ENOBUFS switches this socket's notifier off for good. -ENOBUFS means
// messages were lost, so it is treated as an interface change and followed by an SSID and link
// refresh.
void EventMonitor::handleNl80211(nl80211::MulticastSocket& socket) {
    m_delivered.clear();
    std::vector<nl80211::Message> messages;
    const Result<void> read = socket.drain(messages);
    const int error = read ? 0 : read.error().code;
    if (error != 0 && error != -ENOBUFS) {
        auto& notifier =
            &socket == m_sources->mlme.get() ? m_sources->mlmeNotifier : m_sources->configNotifier;
        if (notifier)
            notifier->setEnabled(false);
    }
    // Whoever learns of the interface change first must find the new choice, so it goes first.
    bool interfaces = error == -ENOBUFS;
    for (const auto& m : messages)
        interfaces = interfaces || mayMoveChoice(m.command);
    if (interfaces)
        interfacesChanged();
    // Every name first: a message read after an interface's deletion may name it by index only.
    std::vector<QString> names;
    for (const auto& m : messages)
        names.push_back(
            m_names.of(nl80211::messageIfindex(m.attributes), nl80211::messageIfname(m.attributes)));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const EventMask mask = eventsForNl80211Command(messages[i].command);
        if (mask.any())
            deliver(mask, names[i].isEmpty() ? chosenInterface() : names[i]);
    }
    if (error == -ENOBUFS)
        deliver({true, true, false}, chosenInterface()); // events were lost: let the reader look again
    if (interfaces)
        followChoice();
}

// followChoice runs at most once per wake-up, after every pending datagram has been read.
void EventMonitor::handleRtnetlink() {
    m_delivered.clear();
    if (readRtnetlink())
        followChoice();
}

// Drains the socket until it would block. A datagram with neither link messages nor route changes
// is skipped. Names are learned even without power monitoring; power events need m_power. The
// return value tells whether anything may have moved the choice.
bool EventMonitor::readRtnetlink() {
    bool changed = false;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(m_sources->rtnetlink, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                interfacesChanged(); // messages were lost
                changed = true;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_sources->rtnetlinkNotifier->setEnabled(false);
            return changed;
        }
        if (n == 0)
            return changed;
        const auto messages = parseRtnetlinkDatagram(QByteArrayView(buffer, n));
        if (messages.empty() && !changesRoutes(QByteArrayView(buffer, n)))
            continue;
        interfacesChanged();
        changed = true;
        for (const LinkMessage& m : messages)
            m_names.learn(uint32_t(m.ifindex), m.name);
        if (!m_power)
            continue;
        for (const LinkMessage& m : messages) {
            // A removal counts as non-wireless, but the tracker still reports the removal of an
            // interface it was tracking.
            const bool isWiFi = !m.removed && wireless(m.name);
            if (m_linkTracker.changes(m, isWiFi))
                deliver({false, false, true},
                        m.name.isEmpty() ? m_names.of(uint32_t(m.ifindex), {}) : m.name);
        }
    }
}

// A read of zero bytes or a hard error switches the notifier off. Within one read, names are
// deduplicated so each interface gets one power event.
void EventMonitor::handleRfkill() {
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(m_sources->rfkill, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                m_sources->rfkillNotifier->setEnabled(false);
            return;
        }
        if (n == 0) {
            m_sources->rfkillNotifier->setEnabled(false);
            return;
        }
        std::vector<QString> names;
        for (const RfkillEvent& e : parseRfkillEvents(QByteArrayView(buffer, n), int(n)))
            if (m_rfkillTracker.changes(e)) {
                QString name = interfaceOfRfkill(e.index);
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(std::move(name));
            }
        for (const QString& name : names)
            deliver({false, false, true}, name);
    }
}

void EventMonitor::setChosenInterface(std::function<QString()> chosen) {
    m_chosenInterface = std::move(chosen);
}

void EventMonitor::setChoiceMoved(std::function<std::optional<QString>()> moved) {
    m_choiceMoved = std::move(moved);
}

QString EventMonitor::chosenInterface() const {
    return m_chosenInterface ? m_chosenInterface() : QString();
}

// The mask holds SSID and link when those are registered, and power only when neither is
// registered. Example: with only power registered, the mask is {false, false, true}. Kinds already
// delivered to that name during this wake-up are then removed.
void EventMonitor::followChoice() {
    // Nobody listening: the dropped choice is made again on the next read.
    if (!m_choiceMoved || !m_delegate || !(m_ssid || m_link || m_power))
        return;
    const std::optional<QString> moved = m_choiceMoved();
    if (!moved)
        return;
    // Readers refresh on these events, so the move reaches them as a connection change would.
    EventMask mask{m_ssid, m_link, !m_ssid && !m_link};
    if (const auto it = m_delivered.find(*moved); it != m_delivered.end()) {
        mask.ssid = mask.ssid && !it->second.ssid;
        mask.link = mask.link && !it->second.link;
        mask.power = mask.power && !it->second.power;
    }
    deliver(mask, *moved);
}

QString EventMonitor::interfaceOfRfkill(uint32_t index) const {
    const QString chosen = chosenInterface();
    const std::vector<QString> ofRadio = interfacesOfRfkill(m_paths.sysfsRoot, index);
    if (ofRadio.empty() || std::find(ofRadio.begin(), ofRadio.end(), chosen) != ofRadio.end())
        return chosen; // a switch of all radios (or of none left) stands for the one in use
    // Otherwise the radio's first interface stands for the switch.
    return ofRadio.front();
}

void EventMonitor::interfacesChanged() {
    if (m_interfacesChanged)
        m_interfacesChanged();
}

// The name's entry in m_delivered is created even when nothing is sent. Each flag is recorded
// before the delegate is called, so followChoice sees it even if the callback re-enters.
void EventMonitor::deliver(EventMask mask, const QString& interfaceName) {
    // The delegate is read before each call: a callback may clear it.
    EventMask& delivered = m_delivered[interfaceName];
    if (mask.ssid && m_ssid && m_delegate) {
        delivered.ssid = true;
        m_delegate->ssidDidChange(interfaceName);
    }
    if (mask.link && m_link && m_delegate) {
        delivered.link = true;
        m_delegate->linkDidChange(interfaceName);
    }
    if (mask.power && m_power && m_delegate) {
        delivered.power = true;
        m_delegate->powerStateDidChange(interfaceName);
    }
}

} // namespace platform::linuxwifi
