#include "platform/linux/LinuxWiFiSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <linux/capability.h>
#include <net/if.h>

namespace platform::linuxwifi {

namespace {

std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.read(4096).trimmed();
}

std::optional<qulonglong> readNumber(const QString& path, int base) {
    const auto text = readSmallFile(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    QByteArray digits = *text;
    if (base == 16 && digits.startsWith("0x"))
        digits = digits.mid(2);
    const qulonglong v = digits.toULongLong(&ok, base);
    return ok ? std::optional<qulonglong>(v) : std::nullopt;
}

QString netPath(const QString& sysfsRoot, const QString& name) {
    return sysfsRoot + QStringLiteral("/class/net/") + name;
}

} // namespace

std::optional<bool> interfaceUp(const QString& sysfsRoot, const QString& name) {
    const auto flags = readNumber(netPath(sysfsRoot, name) + QStringLiteral("/flags"), 16);
    if (!flags)
        return std::nullopt;
    return (*flags & IFF_UP) != 0;
}

bool radioBlocked(const QString& sysfsRoot, const QString& name) {
    const QDir phy(netPath(sysfsRoot, name) + QStringLiteral("/phy80211"));
    for (const QString& entry :
         phy.entryList({QStringLiteral("rfkill*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = phy.filePath(entry);
        if (readNumber(base + QStringLiteral("/soft"), 10).value_or(0) != 0 ||
            readNumber(base + QStringLiteral("/hard"), 10).value_or(0) != 0)
            return true;
    }
    return false;
}

bool powerOn(const QString& sysfsRoot, const QString& name) {
    return interfaceUp(sysfsRoot, name).value_or(false) && !radioBlocked(sysfsRoot, name);
}

bool isWireless(const QString& sysfsRoot, const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
        name == QLatin1String("."))
        return false;
    const QString base = netPath(sysfsRoot, name);
    return QFileInfo::exists(base + QStringLiteral("/phy80211")) ||
           QFileInfo::exists(base + QStringLiteral("/wireless"));
}

std::vector<QString> interfacesOfRfkill(const QString& sysfsRoot, uint32_t index) {
    std::vector<QString> out;
    const QDir net(sysfsRoot + QStringLiteral("/class/net"));
    const QString rfkill = QStringLiteral("/phy80211/rfkill%1").arg(index);
    for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name))
        if (QFileInfo::exists(netPath(sysfsRoot, name) + rfkill))
            out.push_back(name);
    return out;
}

std::vector<NetInterface> wirelessInterfaces(const QString& sysfsRoot) {
    std::vector<NetInterface> out;
    const QDir net(sysfsRoot + QStringLiteral("/class/net"));
    for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (!isWireless(sysfsRoot, name))
            continue;
        NetInterface i;
        i.name = name;
        i.ifindex = static_cast<int>(
            readNumber(netPath(sysfsRoot, name) + QStringLiteral("/ifindex"), 10).value_or(0));
        i.up = interfaceUp(sysfsRoot, name).value_or(false);
        out.push_back(i);
    }
    return out;
}

bool hasEffectiveCapability(QByteArrayView statusText, int capability) {
    const QByteArray text(statusText.data(), statusText.size());
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && capability >= 0 && capability < 64 && (mask >> capability & 1u) != 0;
    }
    return false;
}

bool processHasNetAdminCapability() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return hasEffectiveCapability(f.readAll(), CAP_NET_ADMIN);
}

} // namespace platform::linuxwifi
