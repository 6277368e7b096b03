#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// What the Wi-Fi interface reads from sysfs and procfs. The roots are parameters so tests can lay out
// a small tree of their own.
namespace platform::linuxwifi {

// Whether the interface is administratively up (IFF_UP in <sysfs>/class/net/<name>/flags).
std::optional<bool> interfaceUp(const QString& sysfsRoot, const QString& name);
// Whether any rfkill switch of the interface's radio (soft or hard) blocks it.
bool radioBlocked(const QString& sysfsRoot, const QString& name);
// Wi-Fi power as CoreWLAN reports it: the radio is not blocked and the interface is up.
bool powerOn(const QString& sysfsRoot, const QString& name);

// Whether a network interface is a Wi-Fi one (it has a phy80211 link or a wireless folder).
bool isWireless(const QString& sysfsRoot, const QString& name);

// The Wi-Fi network interfaces of the radio an rfkill switch belongs to (those whose phy80211 holds
// rfkill<index>), in name order.
std::vector<QString> interfacesOfRfkill(const QString& sysfsRoot, uint32_t index);

struct NetInterface {
    int ifindex = 0;
    QString name;
    bool up = false;
};
// The Wi-Fi network interfaces present now.
std::vector<NetInterface> wirelessInterfaces(const QString& sysfsRoot);

// Whether a /proc/<pid>/status text grants a capability in the effective set.
bool hasEffectiveCapability(QByteArrayView statusText, int capability);
// Whether this process may trigger scans itself (CAP_NET_ADMIN).
bool processHasNetAdminCapability();

} // namespace platform::linuxwifi
