#pragma once

#include "platform/WiFi.h"
#include "platform/linux/Nl80211Transport.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform::linuxwifi {

// --- Pure pieces: which kernel messages mean which callback -----------------------------------------

struct EventMask {
    bool ssid = false;
    bool link = false;
    bool power = false;
    bool any() const { return ssid || link || power; }
    bool operator==(const EventMask&) const = default;
};

// nl80211 multicast commands: connect and disconnect change the name and the link, a roam or a channel
// switch the link only, an interface appearing or going away the power.
EventMask eventsForNl80211Command(uint8_t command);
// nl80211 commands that may move the choice of interface: one added, removed or retyped, a connection
// made or lost.
bool mayMoveChoice(uint8_t command);

// A link message of the rtnetlink "link" group (RTM_NEWLINK / RTM_DELLINK).
struct LinkMessage {
    int ifindex = 0;
    unsigned flags = 0;
    QString name;
    bool removed = false;
    bool operator==(const LinkMessage&) const = default;
};
std::vector<LinkMessage> parseRtnetlinkDatagram(QByteArrayView datagram);
// Whether a datagram of the route groups adds or removes a route.
bool changesRoutes(QByteArrayView datagram);

// Follows the Wi-Fi interfaces' up/down state; says when a message changes it.
class LinkPowerTracker {
public:
    void seed(int ifindex, bool up) { m_up[ifindex] = up; }
    // wireless: whether the message's interface is a Wi-Fi one (a removed interface counts as one when
    // it was being followed).
    bool changes(const LinkMessage& message, bool wireless);

private:
    std::map<int, bool> m_up;
};

// Names the network interface an event is about. A message's own name comes first: the message of
// a deleted interface carries it, while the kernel no longer knows the index. Then the kernel's name
// for the index, then the last name seen for it.
class InterfaceNames {
public:
    // kernelName: the kernel's name for an index now, empty when it has none.
    explicit InterfaceNames(std::function<QString(uint32_t)> kernelName);
    void learn(uint32_t ifindex, const QString& name);
    // Empty when nothing names it (a wireless device without a network interface, a P2P device).
    QString of(std::optional<uint32_t> ifindex, const std::optional<QString>& messageName);

private:
    std::function<QString(uint32_t)> m_kernelName;
    std::map<uint32_t, QString> m_seen;
};

// One /dev/rfkill event (struct rfkill_event, the first eight bytes of every version).
struct RfkillEvent {
    uint32_t index = 0;
    uint8_t type = 0;
    uint8_t op = 0;
    bool soft = false;
    bool hard = false;
    bool operator==(const RfkillEvent&) const = default;
};
// The events in a buffer read from /dev/rfkill; each read returns whole events of eventSize bytes.
std::vector<RfkillEvent> parseRfkillEvents(QByteArrayView data, int eventSize);

// Follows the Wi-Fi radios' block state; says when an event changes it.
class RfkillTracker {
public:
    bool changes(const RfkillEvent& event);

private:
    std::map<uint32_t, bool> m_blocked;
};

// --- The monitor: the kernel's sockets on the caller's event loop ----------------------------------------

struct EventSourcePaths {
    QString sysfsRoot = QStringLiteral("/sys");
    QString rfkillDevice = QStringLiteral("/dev/rfkill");
};

// Delivers Wi-Fi events to the delegate from the event loop of the thread that registered them (the
// main thread in the application): each socket sits on a QSocketNotifier, so no thread of its own
// waits and nothing needs joining. A registration opens what the event type needs: the nl80211 "mlme"
// group for name and link changes; rtnetlink's link group (and, when they exist, /dev/rfkill and the
// nl80211 "config" group) for power changes. A registration that cannot be made fails with the
// reason. Use it on one thread only.
class EventMonitor {
public:
    explicit EventMonitor(EventSourcePaths paths = {});
    ~EventMonitor();
    EventMonitor(const EventMonitor&) = delete;
    EventMonitor& operator=(const EventMonitor&) = delete;

    Result<void> start(WiFiEventType type);
    void setDelegate(WiFiEventDelegate* delegate);
    bool isRegistered(WiFiEventType type) const;

    // Calls back whenever the choice of interface may have changed: one appeared, went away, was
    // renamed, went up or down or changed its Wi-Fi mode, a connection was made or lost, a route
    // changed, or such events may have been lost. False when link changes cannot be followed here;
    // then nothing is called.
    bool watchInterfaces(std::function<void()> changed);

    // Which interfaces count as Wi-Fi for power events; sysfs decides unless a test says otherwise.
    void setWirelessPredicate(std::function<bool(const QString&)> predicate);
    // The interface readers use; an rfkill switch's power event names it when the switch's radio
    // has it, or when the switch belongs to no one interface, and so does an event of no network
    // interface.
    void setChosenInterface(std::function<QString()> chosen);
    // Asked, while a delegate listens, after messages that may have moved the choice: the name to
    // announce when the chosen interface is another one now (absent when it is the same). The move
    // is delivered as a name and link change (as a power change when only that is registered),
    // unless those messages already delivered it for that name.
    void setChoiceMoved(std::function<std::optional<QString>()> moved);

private:
    struct Sources;
    Result<void> openRtnetlink();
    Result<void> openMlme();
    void openConfig();
    void handleNl80211(nl80211::MulticastSocket& socket);
    void handleRtnetlink();
    // Reads every queued rtnetlink datagram; true when one may have moved the choice.
    bool readRtnetlink();
    void handleRfkill();
    void deliver(EventMask mask, const QString& interfaceName);
    void followChoice();
    QString chosenInterface() const;
    QString interfaceOfRfkill(uint32_t index) const;
    void interfacesChanged();
    bool wireless(const QString& name) const;

    EventSourcePaths m_paths;
    std::unique_ptr<Sources> m_sources;
    std::function<bool(const QString&)> m_isWireless;
    std::function<void()> m_interfacesChanged;
    std::function<QString()> m_chosenInterface;
    std::function<std::optional<QString>()> m_choiceMoved;
    // What the messages being handled have delivered so far, by interface name.
    std::map<QString, EventMask> m_delivered;
    InterfaceNames m_names;
    bool m_ssid = false;
    bool m_link = false;
    bool m_power = false;
    WiFiEventDelegate* m_delegate = nullptr;
    LinkPowerTracker m_linkTracker;
    RfkillTracker m_rfkillTracker;
};

} // namespace platform::linuxwifi
