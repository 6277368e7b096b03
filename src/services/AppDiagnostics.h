#pragma once

#include "platform/Bundle.h"
#include "platform/FileManager.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// Where the application keeps its files, whether this is a developer machine (a "dev.txt" marker is
// present) and the developer switches read from that marker. Built once and copied into each user.
struct AppDiagnostics {
    QStringList checkedDeveloperMarkerURLs;
    std::optional<QString> developerMarkerURL;
    bool isDeveloperMachine = false;
    QString applicationSupportDirectoryURL;
    QString logsDirectoryURL;
    QString appLogURL;
    QString analyticsLogURL;
    bool isAnalyticsCollectionEnabled = true;
    bool isAnalyticsFileLoggingEnabled = false;
    QMap<QString, QString> settings;

    AppDiagnostics(const platform::FileManager& fileManager, const platform::Bundle& bundle);

    // Built on first use from the installed platform's file manager and bundle.
    static const AppDiagnostics& shared();
    // Tests only: forget the shared record so the next use builds it again.
    static void resetShared();

    static QMap<QString, QString> parseSettings(const QString& text);
    static bool boolSetting(const QMap<QString, QString>& settings, const QStringList& keys,
                            bool defaultValue);
};
