/*
 * Sends each log call to the system log and, on developer machines, to file sinks that append on
 * background serial queues. shared() builds one logger lazily from the current platform and the
 * shared diagnostics, then routes the defaults store's faults into it. Every level goes through
 * log(), which renders the metadata, writes the system log, and then formats one timestamped file
 * line. Lines in the analytics category also reach analytics.log when that sink exists.
 * resetShared() drains the files of the old logger and keeps it alive.
 */
#include "services/AppLogger.h"

#include "BuildConfig.h"

#include <QStringList>
#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::mutex sharedMutex;
std::unique_ptr<AppLogger> sharedLogger;
// Replaced instances are kept, never freed: background work that took a reference before a reset
// (a late HTTP answer logging, say) must never meet a destroyed object.
std::vector<std::unique_ptr<AppLogger>> retiredAppLogger;

// Warning and error share the Error type, so the system log does not tell them apart; the file
// line keeps the level label. The final return covers out-of-range enum values.
platform::UnifiedLog::Type unifiedType(AppLogLevel level) {
    switch (level) {
    case AppLogLevel::debug:
        return platform::UnifiedLog::Type::Debug;
    case AppLogLevel::info:
        return platform::UnifiedLog::Type::Info;
    case AppLogLevel::warning:
    case AppLogLevel::error:
        return platform::UnifiedLog::Type::Error;
    }
    return platform::UnifiedLog::Type::Info;
}

QString subsystemFor(const platform::Bundle& bundle) {
    // The subsystem is the bundle identifier, or the build's fallback when the bundle has none.
    return bundle.identifier().value_or(QString::fromUtf8(buildconfig::fallbackIdentifier));
}
} // namespace

QString appLogLevelLabel(AppLogLevel level) {
    switch (level) {
    case AppLogLevel::debug:
        return QStringLiteral("DEBUG");
    case AppLogLevel::info:
        return QStringLiteral("INFO");
    case AppLogLevel::warning:
        return QStringLiteral("WARN");
    case AppLogLevel::error:
        return QStringLiteral("ERROR");
    }
    // An out-of-range level renders as an empty label.
    return {};
}

QString appLogCategoryText(AppLogCategory category) {
    switch (category) {
    case AppLogCategory::app:
        return QStringLiteral("app");
    case AppLogCategory::analytics:
        return QStringLiteral("analytics");
    case AppLogCategory::quality:
        return QStringLiteral("quality");
    case AppLogCategory::ui:
        return QStringLiteral("ui");
    case AppLogCategory::wifi:
        return QStringLiteral("wifi");
    }
    // An out-of-range category renders as empty text.
    return {};
}

FileLogSink::FileLogSink(QString directoryURL, QString fileURL,
                         std::shared_ptr<platform::FileManager> fileManager,
                         std::shared_ptr<platform::UnifiedLog> unifiedLog, QString subsystem,
                         std::shared_ptr<platform::SerialQueue> queue)
    : m_directoryURL(std::move(directoryURL)), m_fileURL(std::move(fileURL)),
      m_fileManager(std::move(fileManager)), m_unifiedLog(std::move(unifiedLog)),
      m_subsystem(std::move(subsystem)), m_queue(std::move(queue)) {}

void FileLogSink::append(const QString& line) {
    // The block captures this and a copy of the line, so the sink must still exist when the queue
    // runs it. waitUntilIdle lets an owner drain the queue first.
    m_queue->async([this, line] {
        const QByteArray bytes = line.toUtf8();
        // The folder is created before every write and the file when it is absent. If either step
        // fails, no append is tried.
        platform::Result<void> written = m_fileManager->createDirectory(m_directoryURL);
        if (written) {
            if (!m_fileManager->fileExists(m_fileURL))
                m_fileManager->createEmptyFile(m_fileURL);
            written = m_fileManager->append(m_fileURL, bytes);
        }
        // A failure goes straight to the system log. Going back through the logger would queue
        // another file line behind the failing one.
        if (!written)
            m_unifiedLog->write(m_subsystem, QStringLiteral("logging"), platform::UnifiedLog::Type::Error,
                                QStringLiteral("Failed to append log file %1: %2")
                                    .arg(m_fileURL, written.error().description));
    });
}

void FileLogSink::waitUntilIdle() {
    m_queue->waitUntilIdle();
}

bool FileLogSink::waitUntilIdleFor(std::chrono::milliseconds limit) {
    return m_queue->waitUntilIdleFor(limit);
}

AppLogger::AppLogger(const platform::Services& services, const AppDiagnostics& diagnostics)
    : m_diagnostics(diagnostics), m_subsystem(subsystemFor(*services.bundle)),
      m_unifiedLog(services.unifiedLog), m_clock(services.clock) {
    const QString label = m_subsystem + QStringLiteral(".file-log-sink");
    // File sinks exist only on developer machines, and the analytics sink only when analytics file
    // logging is enabled as well. The two sinks get separate queues that carry the same label.
    if (m_diagnostics.isDeveloperMachine) {
        m_appSink = std::make_unique<FileLogSink>(m_diagnostics.logsDirectoryURL, m_diagnostics.appLogURL,
                                                  services.fileManager, m_unifiedLog, m_subsystem,
                                                  services.dispatcher->makeSerialQueue(label));
        if (m_diagnostics.isAnalyticsFileLoggingEnabled)
            m_analyticsSink = std::make_unique<FileLogSink>(
                m_diagnostics.logsDirectoryURL, m_diagnostics.analyticsLogURL, services.fileManager,
                m_unifiedLog, m_subsystem, services.dispatcher->makeSerialQueue(label));
    }
}

AppLogger& AppLogger::shared() {
    AppLogger* logger = nullptr;
    bool created = false;
    {
        std::lock_guard lock(sharedMutex);
        if (!sharedLogger) {
            // The logger copies the shared diagnostics, so a later diagnostics reset does not
            // change a logger that already exists.
            sharedLogger = std::make_unique<AppLogger>(platform::current(), AppDiagnostics::shared());
            created = true;
        }
        logger = sharedLogger.get();
    }
    // Outside the lock: faults the settings store met before there was a logger are logged right away.
    if (created)
        reportDefaultsFaults(platform::current().defaults.get());
    return *logger;
}

// What goes wrong with the settings file (a failed write, a copy kept of a file that did not read
// back whole) is logged like any other line, with category app.
void AppLogger::reportDefaultsFaults(platform::DefaultsStore* defaults) {
    if (!defaults)
        return;
    // The reporter looks up shared() on each fault instead of capturing a logger. After
    // resetShared(), faults therefore reach the new logger.
    defaults->setFaultReporter([](const platform::DefaultsStore::Fault& fault) {
        AppLogger& logger = AppLogger::shared();
        if (fault.isError)
            logger.error(fault.message, AppLogCategory::app, fault.metadata);
        else
            logger.warning(fault.message, AppLogCategory::app, fault.metadata);
    });
}

void AppLogger::resetShared() {
    std::unique_ptr<AppLogger> old;
    {
        std::lock_guard lock(sharedMutex);
        // The logger is taken out under the lock, so concurrent shared() calls build a new one at
        // once instead of waiting for the old files.
        old = std::move(sharedLogger);
    }
    if (!old)
        return;
    // Draining happens without the lock, so logging from other threads is not held up by disk
    // writes. The lock is taken again only to retire the instance.
    old->waitForFiles();
    std::lock_guard lock(sharedMutex);
    retiredAppLogger.push_back(std::move(old));
}

void AppLogger::debug(const QString& message, AppLogCategory category, const LogMetadata& metadata) {
    // Without the marker a debug line goes nowhere, so skip even the rendering.
    if (!m_diagnostics.isDeveloperMachine)
        return;
    log(AppLogLevel::debug, category, message, metadata);
}

void AppLogger::info(const QString& message, AppLogCategory category, const LogMetadata& metadata) {
    log(AppLogLevel::info, category, message, metadata);
}

void AppLogger::warning(const QString& message, AppLogCategory category, const LogMetadata& metadata) {
    log(AppLogLevel::warning, category, message, metadata);
}

void AppLogger::error(const QString& message, AppLogCategory category, const LogMetadata& metadata) {
    log(AppLogLevel::error, category, message, metadata);
}

// Analytics trace lines exist only on developer machines with analytics file logging on. They go
// to the system log as info and to both files when the sinks exist.
void AppLogger::analytics(const QString& message, const LogMetadata& metadata) {
    if (!m_diagnostics.isDeveloperMachine || !m_diagnostics.isAnalyticsFileLoggingEnabled)
        return;
    const QString rendered = renderMessage(message, metadata);
    const QString category = appLogCategoryText(AppLogCategory::analytics);
    writeToUnifiedLog(platform::UnifiedLog::Type::Info, rendered, category);
    const QString line = renderFileLine(appLogLevelLabel(AppLogLevel::info), category, rendered);
    if (m_appSink)
        m_appSink->append(line);
    if (m_analyticsSink)
        m_analyticsSink->append(line);
}

void AppLogger::log(AppLogLevel level, AppLogCategory category, const QString& message,
                    const LogMetadata& metadata) {
    const QString rendered = renderMessage(message, metadata);
    const QString categoryText = appLogCategoryText(category);
    writeToUnifiedLog(unifiedType(level), rendered, categoryText);
    // Without sinks nothing more is needed, and the timestamped file line is never rendered.
    if (!m_appSink && !m_analyticsSink)
        return;
    const QString line = renderFileLine(appLogLevelLabel(level), categoryText, rendered);
    if (m_appSink)
        m_appSink->append(line);
    // Every line reaches app.log, while analytics.log receives only the analytics category.
    if (m_analyticsSink && category == AppLogCategory::analytics)
        m_analyticsSink->append(line);
}

void AppLogger::waitForFiles() {
    if (m_appSink)
        m_appSink->waitUntilIdle();
    if (m_analyticsSink)
        m_analyticsSink->waitUntilIdle();
}

// One deadline covers both sinks, so the total wait stays within the limit. For a 500 ms limit
// where the first sink takes 400 ms, the second gets about 100 ms. left() clamps at zero, and the
// second sink is still checked even after the first timed out.
bool AppLogger::waitForFiles(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    bool written = !m_appSink || m_appSink->waitUntilIdleFor(left());
    if (m_analyticsSink)
        written = m_analyticsSink->waitUntilIdleFor(left()) && written;
    return written;
}

// Pairs follow the QMap key order: "Saved" with {b: 2, a: 1} renders as "Saved | a=1 b=2". Empty
// metadata returns the message unchanged.
QString AppLogger::renderMessage(const QString& message, const LogMetadata& metadata) {
    if (metadata.isEmpty())
        return message;
    QStringList pairs;
    pairs.reserve(metadata.size());
    for (auto it = metadata.constBegin(); it != metadata.constEnd(); ++it)
        pairs.append(it.key() + QLatin1Char('=') + it.value());
    return message + QStringLiteral(" | ") + pairs.join(QLatin1Char(' '));
}

QString AppLogger::renderFileLine(const QString& levelLabel, const QString& category,
                                  const QString& message) const {
    // The timestamp is ISO 8601 in UTC with milliseconds, giving lines of the form "<time> [INFO]
    // [app] message" followed by a newline.
    const QString timestamp = m_clock->now().toUTC().toString(Qt::ISODateWithMs);
    return timestamp + QStringLiteral(" [") + levelLabel + QStringLiteral("] [") + category +
           QStringLiteral("] ") + message + QLatin1Char('\n');
}

void AppLogger::writeToUnifiedLog(platform::UnifiedLog::Type type, const QString& message,
                                  const QString& category) {
    // Asking isEnabled first lets the system log drop a level it filters out, for example debug.
    if (m_unifiedLog->isEnabled(m_subsystem, category, type))
        m_unifiedLog->write(m_subsystem, category, type, message);
}
