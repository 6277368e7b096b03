#pragma once

#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/HttpClient.h"
#include "platform/desktop/Desktop.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::linuxdesktop {

// Compares dotted version numbers component by component as numbers ("1.10" is newer than "1.9",
// "2.0" equals "2"): negative, 0 or positive like strcmp. None when either is not a dotted list of
// decimal numbers.
std::optional<int> compareVersions(const QString& a, const QString& b);

// Only https pages and feeds with a host are fetched or opened.
bool isAcceptedUpdateURL(const QUrl& url);

// What one update check found.
struct UpdateCheckOutcome {
    enum class Kind { updateAvailable, upToDate, failed };
    Kind kind = Kind::failed;
    QString latestVersion;
    QUrl downloadPage;
    // For a failed check: what went wrong, in a sentence.
    QString error;
};

// Reads the feed's answer ({"version": "1.2.3", "url": "https://..."}) against the running version.
UpdateCheckOutcome evaluateUpdateFeedResponse(const HttpResponse& response, const QString& currentVersion);

// Checks a JSON feed for a newer version. It never downloads or runs anything: a newer version is
// only shown, with a button that opens its https download page in the browser.
class FeedSoftwareUpdater final : public SoftwareUpdater {
public:
    static inline const QString feedURLKey = QStringLiteral("updates.feedURL");
    // Seconds since the epoch of the last check, user-asked or scheduled.
    static inline const QString lastCheckKey = QStringLiteral("updates.lastCheckTime");
    static constexpr std::chrono::hours scheduledCheckInterval{24};

    struct Configuration {
        QUrl builtInFeedURL;
        QString currentVersion;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<DefaultsStore> defaults;
        std::shared_ptr<Clock> clock;
        // Shows an outcome: every outcome of a check the user asked for, and only a newer version
        // for a scheduled one.
        std::function<void(const UpdateCheckOutcome&, bool userInitiated)> present;
    };

    explicit FeedSoftwareUpdater(Configuration configuration);
    ~FeedSoftwareUpdater() override;

    void startUpdater() override;
    void checkForUpdates() override;

    // The feed in use: the "updates.feedURL" setting when it holds an address, else the built-in one.
    QUrl feedURL() const;
    // One check; records its time. The outcome is not shown.
    QCoro::Task<UpdateCheckOutcome> check();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The update checker with the platform's services, the build's feed and message boxes.
std::unique_ptr<SoftwareUpdater> makeFeedSoftwareUpdater();

} // namespace platform::linuxdesktop
