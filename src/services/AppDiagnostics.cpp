/*
 * Builds the per-process diagnostics record. It derives the log and support folders from the home
 * directory and looks for a developer marker file in two places. It parses that marker's text as
 * key=value lines and turns chosen keys into the two analytics switches. shared() builds one
 * record lazily under a mutex, and resetShared() moves it into a retired list instead of
 * destroying it, so references handed out earlier stay valid.
 */
#include "services/AppDiagnostics.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// cleanPath collapses doubled separators and "." parts, so a home folder given with a trailing
// slash still yields single-slash paths.
QString appendComponent(const QString& folder, const QString& component) {
    return QDir::cleanPath(folder + QLatin1Char('/') + component);
}

// Counts LF, VT, FF, CR, NEL and the Unicode line and paragraph separators as line ends. A CRLF
// pair therefore yields an empty piece between the two, and takeLine drops it.
bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

std::mutex sharedMutex;
std::unique_ptr<AppDiagnostics> sharedRecord;
// Replaced instances are kept, never freed: background work that took a reference before a reset
// (a late HTTP answer logging, say) must never meet a destroyed object.
std::vector<std::unique_ptr<AppDiagnostics>> retiredAppDiagnostics;

} // namespace

AppDiagnostics::AppDiagnostics(const platform::FileManager& fileManager, const platform::Bundle& bundle) {
    const QString home = fileManager.homeDirectory();
    logsDirectoryURL = appendComponent(appendComponent(appendComponent(home, "Library"), "Logs"), "Corvane");
    applicationSupportDirectoryURL =
        appendComponent(appendComponent(appendComponent(home, "Library"), "Application Support"), "Corvane");

    const QString bundleFolder = QFileInfo(bundle.location()).path();
    // The order sets priority: the marker beside the bundle is checked before the one in the
    // support folder, and the first one found wins.
    checkedDeveloperMarkerURLs = {appendComponent(bundleFolder, "dev.txt"),
                                  appendComponent(applicationSupportDirectoryURL, "dev.txt")};
    for (const QString& candidate : checkedDeveloperMarkerURLs) {
        if (fileManager.fileExists(candidate)) {
            developerMarkerURL = candidate;
            break;
        }
    }
    isDeveloperMachine = developerMarkerURL.has_value();

    QString text;
    if (developerMarkerURL) {
        if (const auto bytes = fileManager.readFile(*developerMarkerURL)) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder.decode(*bytes);
            // An unreadable marker still makes a developer machine, with no settings.
            if (!decoder.hasError())
                text = decoded;
        }
    }
    // With no marker, or a marker that is not valid UTF-8, the text is empty and parses to an
    // empty map. boolSetting then returns each default.
    settings = parseSettings(text);

    appLogURL = appendComponent(logsDirectoryURL, "app.log");
    analyticsLogURL = appendComponent(logsDirectoryURL, "analytics.log");

    // Only a developer machine reads the switches. Both default to on, so a marker with no
    // matching keys turns on collection and file logging.
    if (isDeveloperMachine) {
        isAnalyticsCollectionEnabled = boolSetting(
            settings, {"analytics_collection", "ga4_collection", "analytics_requests", "ga4_requests"}, true);
        isAnalyticsFileLoggingEnabled = boolSetting(
            settings, {"analytics", "ga4", "ga4_logs", "analytics_logs", "analytics_file_logging"}, true);
    } else {
        // Every other machine collects analytics and writes no analytics log file.
        isAnalyticsCollectionEnabled = true;
        isAnalyticsFileLoggingEnabled = false;
    }
}

// The mutex guards the lazy build, so concurrent first callers share one record.
const AppDiagnostics& AppDiagnostics::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedRecord) {
        const auto& services = platform::current();
        sharedRecord = std::make_unique<AppDiagnostics>(*services.fileManager, *services.bundle);
    }
    return *sharedRecord;
}

void AppDiagnostics::resetShared() {
    std::lock_guard lock(sharedMutex);
    // Calling this with no record built does nothing. A retired record stays in memory until the
    // process ends.
    if (sharedRecord)
        retiredAppDiagnostics.push_back(std::move(sharedRecord));
}

// Splits on any newline, skips blank lines, "#" comments and lines without "=", and splits each
// remaining line at its first "=".
QMap<QString, QString> AppDiagnostics::parseSettings(const QString& text) {
    QMap<QString, QString> result;
    QString piece;
    auto takeLine = [&result](const QString& raw) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            return;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return;
        // Keys and values are trimmed and lowercased, so "Analytics = Off" gives analytics=off. A
        // repeated key keeps its last value, because QMap::insert replaces.
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed().toLower();
        if (key.isEmpty())
            return;
        result.insert(key, value);
    };
    for (const QChar c : text) {
        if (isNewline(c)) {
            takeLine(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    // The last line counts even without a trailing newline.
    takeLine(piece);
    return result;
}

// Tries the keys in the given order. The first key that has a recognised value decides.
bool AppDiagnostics::boolSetting(const QMap<QString, QString>& settings, const QStringList& keys,
                                 bool defaultValue) {
    if (settings.isEmpty())
        return defaultValue;
    for (const QString& key : keys) {
        const auto it = settings.constFind(key);
        if (it == settings.constEnd())
            continue;
        const QString& v = it.value();
        // An unrecognised value such as "maybe" does not decide anything. The next key is tried,
        // and the default applies if none fits.
        if (v == "1" || v == "true" || v == "yes" || v == "on")
            return true;
        if (v == "0" || v == "false" || v == "no" || v == "off")
            return false;
    }
    return defaultValue;
}
