#pragma once

#include "platform/Platform.h"
#include "services/AppDiagnostics.h"

#include <QMap>
#include <QString>
#include <chrono>
#include <memory>

enum class AppLogLevel { debug, info, warning, error };

enum class AppLogCategory { app, analytics, quality, ui, wifi };

// Metadata pairs of one log line; a QMap keeps them sorted by key, the order they are rendered in.
using LogMetadata = QMap<QString, QString>;

QString appLogLevelLabel(AppLogLevel level);
QString appLogCategoryText(AppLogCategory category);

// Appends whole lines to one log file on a serial queue of its own, so callers never wait for disk.
class FileLogSink {
public:
    FileLogSink(QString directoryURL, QString fileURL, std::shared_ptr<platform::FileManager> fileManager,
                std::shared_ptr<platform::UnifiedLog> unifiedLog, QString subsystem,
                std::shared_ptr<platform::SerialQueue> queue);
    // One complete line; returns at once.
    void append(const QString& line);
    void waitUntilIdle();
    bool waitUntilIdleFor(std::chrono::milliseconds limit);

private:
    QString m_directoryURL;
    QString m_fileURL;
    std::shared_ptr<platform::FileManager> m_fileManager;
    std::shared_ptr<platform::UnifiedLog> m_unifiedLog;
    QString m_subsystem;
    std::shared_ptr<platform::SerialQueue> m_queue;
};

// The process-wide logger: the system log always (debug only on developer machines), and on developer
// machines "app.log" and, for analytics lines, "analytics.log". No call fails or waits for disk.
class AppLogger {
public:
    explicit AppLogger(const platform::Services& services, const AppDiagnostics& diagnostics);

    static AppLogger& shared();
    // Tests only: drop the shared logger (after waiting for its files) so the next use builds it anew.
    static void resetShared();

    void debug(const QString& message, AppLogCategory category, const LogMetadata& metadata = {});
    void info(const QString& message, AppLogCategory category, const LogMetadata& metadata = {});
    void warning(const QString& message, AppLogCategory category, const LogMetadata& metadata = {});
    void error(const QString& message, AppLogCategory category, const LogMetadata& metadata = {});
    // The analytics client's own trace lines.
    void analytics(const QString& message, const LogMetadata& metadata = {});

    // Blocks until every queued file line is written (tests only).
    void waitForFiles();
    // The same, giving up after the limit (shut-down: a sink stuck on its file must not hold up the
    // exit); whether everything was written.
    bool waitForFiles(std::chrono::milliseconds limit);

    const QString& subsystem() const { return m_subsystem; }

    static QString renderMessage(const QString& message, const LogMetadata& metadata);

private:
    static void reportDefaultsFaults(platform::DefaultsStore* defaults);
    void log(AppLogLevel level, AppLogCategory category, const QString& message, const LogMetadata& metadata);
    QString renderFileLine(const QString& levelLabel, const QString& category, const QString& message) const;
    void writeToUnifiedLog(platform::UnifiedLog::Type type, const QString& message, const QString& category);

    AppDiagnostics m_diagnostics;
    QString m_subsystem;
    std::shared_ptr<platform::UnifiedLog> m_unifiedLog;
    std::shared_ptr<platform::Clock> m_clock;
    std::unique_ptr<FileLogSink> m_appSink;
    std::unique_ptr<FileLogSink> m_analyticsSink;
};
