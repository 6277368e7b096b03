#include "platform/linux/LinuxWiFiEvents.h"

#include "platform/linux/LinuxWiFiSystem.h"
#include "platform/linux/Nl80211Messages.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rfkill.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::linuxwifi {

// --- Pure pieces --------------------------------------------------------------------------------------

EventMask eventsForNl80211Command(uint8_t command) {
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
        if ((type != RTM_NEWLINK && type != RTM_DELLINK) || body.size() < kIfInfo)
            return;
        LinkMessage m;
        int32_t index = 0;
        uint32_t flags = 0;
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
    std::unique_ptr<nl80211::MulticastSocket> mlme;
    std::unique_ptr<nl80211::MulticastSocket> config;
    int rtnetlink = -1;
    int rfkill = -1;
    // A source whose socket failed for good is left out of the wait, so it cannot wake it forever.
    bool mlmeFailed = false;
    bool configFailed = false;
    bool rtnetlinkFailed = false;
    bool rfkillFailed = false;
};

namespace {

int openRtnetlink(QString* whyNot) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        *whyNot = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        *whyNot = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

QString nameOfIndex(std::optional<uint32_t> ifindex) {
    char name[IF_NAMESIZE] = {};
    if (ifindex && if_indextoname(*ifindex, name))
        return QString::fromLocal8Bit(name);
    return {};
}

} // namespace

EventMonitor::EventMonitor(EventSourcePaths paths)
    : m_paths(std::move(paths)), m_sources(std::make_unique<Sources>()) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

EventMonitor::~EventMonitor() {
    m_stopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_sources->rtnetlink >= 0)
        ::close(m_sources->rtnetlink);
    if (m_sources->rfkill >= 0)
        ::close(m_sources->rfkill);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void EventMonitor::setWirelessPredicate(std::function<bool(const QString&)> predicate) {
    std::lock_guard lock(m_mutex);
    m_isWireless = std::move(predicate);
}

bool EventMonitor::wireless(const QString& name) {
    std::function<bool(const QString&)> predicate;
    {
        std::lock_guard lock(m_mutex);
        predicate = m_isWireless;
    }
    return predicate ? predicate(name) : isWireless(m_paths.sysfsRoot, name);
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
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

void EventMonitor::start(WiFiEventType type) {
    if (m_wakeFd < 0)
        throw WiFiMonitoringError("Cannot monitor Wi-Fi events: no event descriptor");
    {
        std::lock_guard lock(m_mutex);
        Sources& s = *m_sources;
        switch (type) {
        case WiFiEventType::SSIDDidChange:
        case WiFiEventType::LinkDidChange: {
            if (!s.mlme) {
                QString why;
                s.mlme = nl80211::MulticastSocket::open({NL80211_MULTICAST_GROUP_MLME}, &why);
                if (!s.mlme)
                    throw WiFiMonitoringError(
                        QStringLiteral("Cannot monitor Wi-Fi association events: %1").arg(why).toStdString());
            }
            (type == WiFiEventType::SSIDDidChange ? m_ssid : m_link) = true;
            break;
        }
        case WiFiEventType::PowerDidChange: {
            if (s.rtnetlink < 0) {
                QString why;
                s.rtnetlink = openRtnetlink(&why);
                if (s.rtnetlink < 0)
                    throw WiFiMonitoringError(QStringLiteral("Cannot monitor network interface changes: %1")
                                                  .arg(why)
                                                  .toStdString());
                for (const NetInterface& i : wirelessInterfaces(m_paths.sysfsRoot))
                    m_linkTracker.seed(i.ifindex, i.up);
            }
            // Optional: rfkill blocks already take the interface down, and there may be no Wi-Fi driver yet.
            if (s.rfkill < 0) {
                s.rfkill =
                    ::open(m_paths.rfkillDevice.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (s.rfkill >= 0) {
                    // The device queues one event per existing switch on open: the starting state.
                    char buffer[64];
                    for (ssize_t n; (n = ::read(s.rfkill, buffer, sizeof buffer)) > 0;)
                        for (const RfkillEvent& e : parseRfkillEvents(QByteArrayView(buffer, n), int(n)))
                            m_rfkillTracker.changes(e);
                }
            }
            if (!s.config)
                s.config = nl80211::MulticastSocket::open({NL80211_MULTICAST_GROUP_CONFIG});
            m_power = true;
            break;
        }
        default:
            throw WiFiMonitoringError(
                QStringLiteral("Unknown Wi-Fi event type %1").arg(static_cast<int>(type)).toStdString());
        }
    }
    ensureThread();
    wake();
}

void EventMonitor::ensureThread() {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void EventMonitor::wake() {
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void EventMonitor::run() {
    enum Source { Wake, Mlme, Config, Rtnetlink, Rfkill };
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Source> kinds;
        {
            std::lock_guard lock(m_mutex);
            const Sources& s = *m_sources;
            fds.push_back({m_wakeFd, POLLIN, 0});
            kinds.push_back(Wake);
            if (s.mlme && !s.mlmeFailed) {
                fds.push_back({s.mlme->fd(), POLLIN, 0});
                kinds.push_back(Mlme);
            }
            if (s.config && !s.configFailed) {
                fds.push_back({s.config->fd(), POLLIN, 0});
                kinds.push_back(Config);
            }
            if (s.rtnetlink >= 0 && !s.rtnetlinkFailed) {
                fds.push_back({s.rtnetlink, POLLIN, 0});
                kinds.push_back(Rtnetlink);
            }
            if (s.rfkill >= 0 && !s.rfkillFailed) {
                fds.push_back({s.rfkill, POLLIN, 0});
                kinds.push_back(Rfkill);
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return; // poll itself failing leaves nothing to wait on
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            switch (kinds[i]) {
            case Wake: {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
                if (m_stopping)
                    return;
                break;
            }
            case Mlme:
            case Config: {
                nl80211::MulticastSocket& socket = kinds[i] == Mlme ? *m_sources->mlme : *m_sources->config;
                if (fds[i].revents & POLLNVAL) {
                    std::lock_guard lock(m_mutex);
                    (kinds[i] == Mlme ? m_sources->mlmeFailed : m_sources->configFailed) = true;
                    break;
                }
                handleNl80211(socket);
                break;
            }
            case Rtnetlink:
                handleRtnetlink(fds[i].fd);
                break;
            case Rfkill:
                handleRfkill(fds[i].fd);
                break;
            }
        }
    }
}

void EventMonitor::handleNl80211(nl80211::MulticastSocket& socket) {
    int error = 0;
    const auto messages = socket.drain(&error);
    if (error != 0 && error != -ENOBUFS) {
        std::lock_guard lock(m_mutex);
        (&socket == m_sources->mlme.get() ? m_sources->mlmeFailed : m_sources->configFailed) = true;
    }
    for (const auto& m : messages) {
        const EventMask mask = eventsForNl80211Command(m.command);
        if (mask.any())
            deliver(mask, nameOfIndex(nl80211::messageIfindex(m.attributes)));
    }
    if (error == -ENOBUFS)
        deliver({true, true, false}, {}); // events were lost: let the reader look again
}

void EventMonitor::handleRtnetlink(int fd) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                std::lock_guard lock(m_mutex);
                m_sources->rtnetlinkFailed = true;
            }
            return;
        }
        if (n == 0)
            return;
        for (const LinkMessage& m : parseRtnetlinkDatagram(QByteArrayView(buffer, n))) {
            const bool isWiFi = !m.removed && wireless(m.name);
            bool changed = false;
            {
                std::lock_guard lock(m_mutex);
                changed = m_linkTracker.changes(m, isWiFi);
            }
            if (changed)
                deliver({false, false, true}, m.name);
        }
    }
}

void EventMonitor::handleRfkill(int fd) {
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                std::lock_guard lock(m_mutex);
                m_sources->rfkillFailed = true;
            }
            return;
        }
        if (n == 0) {
            std::lock_guard lock(m_mutex);
            m_sources->rfkillFailed = true;
            return;
        }
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            for (const RfkillEvent& e : parseRfkillEvents(QByteArrayView(buffer, n), int(n)))
                changed = m_rfkillTracker.changes(e) || changed;
        }
        if (changed)
            deliver({false, false, true}, {});
    }
}

void EventMonitor::deliver(EventMask mask, const QString& interfaceName) {
    std::lock_guard lock(m_delegateMutex);
    if (!m_delegate)
        return;
    if (mask.ssid && m_ssid)
        m_delegate->ssidDidChange(interfaceName);
    if (mask.link && m_link)
        m_delegate->linkDidChange(interfaceName);
    if (mask.power && m_power)
        m_delegate->powerStateDidChange(interfaceName);
}

} // namespace platform::linuxwifi
