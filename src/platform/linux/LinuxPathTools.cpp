#include "platform/linux/LinuxPathTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

LinuxPathTools::LinuxPathTools(LinuxToolPaths paths) : m_paths(std::move(paths)) {}

ToolCommand LinuxPathTools::networkQualityTool() const {
    QString path = m_paths.networkQuality;
    if (path.isEmpty())
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/corvane-networkquality");
    return {path, {QStringLiteral("-c")}};
}

QString LinuxPathTools::trafficInterfaceName() const {
    // A wireless netdev carries a "wireless" folder (wireless extensions) or a "phy80211" link
    // (cfg80211); checking both covers old and new drivers.
    const QDir root(m_paths.sysClassNet);
    QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString base = root.filePath(name);
        if (QFileInfo::exists(base + QStringLiteral("/wireless")) ||
            QFileInfo::exists(base + QStringLiteral("/phy80211")))
            return name;
    }
    return {};
}

} // namespace platform
