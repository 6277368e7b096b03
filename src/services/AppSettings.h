#pragma once

#include "platform/DefaultsStore.h"

#include <QString>
#include <vector>

// Readers of the three user settings, their option tables and the one writer. Nothing is cached: a
// change made anywhere takes effect at the next read.
struct AppSettings {
    struct CheckEveryOption {
        QString label;
        double seconds;
    };
    struct MenuBarStatusOption {
        QString label;
        QString value;
    };

    static inline const QString checkEverySecondsKey = QStringLiteral("settings.checkEverySeconds");
    static inline const QString menuBarStatusStyleKey = QStringLiteral("settings.menuBarStatusStyle");
    static inline const QString analyticsCollectionEnabledKey =
        QStringLiteral("settings.analyticsCollectionEnabled");

    static const std::vector<CheckEveryOption>& checkEveryOptions();
    static const std::vector<MenuBarStatusOption>& menuBarStatusOptions();

    // Read from the installed platform's store.
    static double checkEverySeconds();
    static QString menuBarStatusStyle();
    static bool isAnalyticsCollectionEnabled();
    static void setMenuBarStatusStyle(const QString& style);

    // The same against a given store.
    static double checkEverySeconds(const platform::DefaultsStore& store);
    static QString menuBarStatusStyle(const platform::DefaultsStore& store);
    static bool isAnalyticsCollectionEnabled(const platform::DefaultsStore& store);
    static void setMenuBarStatusStyle(platform::DefaultsStore& store, const QString& style);
};

// The anonymous identifier of this installation, kept under "corvane.install_id".
struct AppInstallIdentity {
    static inline const QString installIDKey = QStringLiteral("corvane.install_id");
    static QString installID();
    static QString installID(platform::DefaultsStore& store);
};
