/*
 * Answers the bundle questions for Linux from strings compiled into the build, and an empty
 * compiled string counts as absent. The location is Qt's application path, or the canonical target
 * of /proc/self/exe when Qt reports none. The system version joins Qt's product name with the
 * kernel release.
 */
#include "platform/linux/LinuxBundle.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

namespace platform {

namespace {
// Turns an empty compiled string into absent, so callers never see an empty identifier or version.
std::optional<QString> nonEmpty(const char* value) {
    const QString s = QString::fromUtf8(value);
    if (s.isEmpty())
        return std::nullopt;
    return s;
}
} // namespace

std::optional<QString> LinuxBundle::identifier() const {
    return nonEmpty(buildconfig::bundleIdentifier);
}
std::optional<QString> LinuxBundle::shortVersion() const {
    return nonEmpty(buildconfig::shortVersion);
}
std::optional<QString> LinuxBundle::buildNumber() const {
    return nonEmpty(buildconfig::buildNumber);
}

QString LinuxBundle::location() const {
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.isEmpty())
        return path;
    // Used only when Qt reports no application path; canonicalFilePath resolves the link and gives
    // an empty string when it cannot.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString LinuxBundle::operatingSystemVersion() const {
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() +
           QStringLiteral(")");
}

} // namespace platform
