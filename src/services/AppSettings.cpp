/*
 * Reads and writes user preferences kept in a DefaultsStore, with each value's default applied
 * when its key is missing. Each accessor has an overload that uses the current platform's store.
 * The same applies to the per-install identifier, which is generated once and then read back.
 */
#include "services/AppSettings.h"

#include "platform/Platform.h"

#include <QUuid>

const std::vector<AppSettings::CheckEveryOption>& AppSettings::checkEveryOptions() {
    // Intervals are in seconds, and 0 stands for "Never".
    static const std::vector<CheckEveryOption> options{
        {QStringLiteral("Never"), 0},       {QStringLiteral("30 minutes"), 1800},
        {QStringLiteral("1 hour"), 3600},   {QStringLiteral("2 hours"), 7200},
        {QStringLiteral("3 hours"), 10800},
    };
    return options;
}

const std::vector<AppSettings::MenuBarStatusOption>& AppSettings::menuBarStatusOptions() {
    static const std::vector<MenuBarStatusOption> options{
        {QStringLiteral("Default"), QStringLiteral("default")},
        {QStringLiteral("With label"), QStringLiteral("withLabel")},
    };
    return options;
}

// A missing key gives 7200, the two-hour option. A stored value is returned as it is, without
// checking it against the options.
double AppSettings::checkEverySeconds(const platform::DefaultsStore& store) {
    if (!store.contains(checkEverySecondsKey))
        return 7200;
    return store.doubleValue(checkEverySecondsKey);
}

QString AppSettings::menuBarStatusStyle(const platform::DefaultsStore& store) {
    // Any stored value other than "withLabel", a missing one included, reads as "default".
    return store.stringValue(menuBarStatusStyleKey) == QLatin1String("withLabel")
               ? QStringLiteral("withLabel")
               : QStringLiteral("default");
}

bool AppSettings::isAnalyticsCollectionEnabled(const platform::DefaultsStore& store) {
    // A missing key means collection is on.
    if (!store.contains(analyticsCollectionEnabledKey))
        return true;
    return store.boolValue(analyticsCollectionEnabledKey);
}

void AppSettings::setMenuBarStatusStyle(platform::DefaultsStore& store, const QString& style) {
    // Only option values are stored as given. An unknown style such as "compact" is saved as
    // "default".
    for (const auto& option : menuBarStatusOptions()) {
        if (option.value == style) {
            store.setValue(menuBarStatusStyleKey, style);
            return;
        }
    }
    store.setValue(menuBarStatusStyleKey, QStringLiteral("default"));
}

double AppSettings::checkEverySeconds() {
    return checkEverySeconds(*platform::current().defaults);
}
QString AppSettings::menuBarStatusStyle() {
    return menuBarStatusStyle(*platform::current().defaults);
}
bool AppSettings::isAnalyticsCollectionEnabled() {
    return isAnalyticsCollectionEnabled(*platform::current().defaults);
}
void AppSettings::setMenuBarStatusStyle(const QString& style) {
    setMenuBarStatusStyle(*platform::current().defaults, style);
}

QString AppInstallIdentity::installID(platform::DefaultsStore& store) {
    const QString stored = store.stringValue(installIDKey);
    // A null, empty or whitespace-only stored value counts as absent. The identifier is then an
    // uppercase UUID without braces, stored so that later calls return the same one.
    if (!stored.isNull() && !stored.trimmed().isEmpty())
        return stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    store.setValue(installIDKey, fresh);
    return fresh;
}

QString AppInstallIdentity::installID() {
    return installID(*platform::current().defaults);
}
