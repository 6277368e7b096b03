/*
 * Checks a JSON update feed over HTTPS and decides whether a newer version exists, either on the
 * user's request or on a 24-hour schedule. The updater object owns only a shared State; each
 * coroutine (runCheck, userCheck, scheduledChecks) holds its own reference to it, so a check can
 * finish after the updater is destroyed and then sees `stopped` set. runCheck records the check
 * time, sends one GET request and turns the answer into an UpdateCheckOutcome through
 * evaluateUpdateFeedResponse. Outcomes reach the user through the configured `present` callback,
 * which makeFeedSoftwareUpdater wires to non-blocking message boxes.
 */
#include "platform/desktop/linux/LinuxSoftwareUpdater.h"

#include "BuildConfig.h"
#include "platform/Platform.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QCoro/QCoroFuture>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>

namespace platform::linuxdesktop {

namespace {

// The pattern admits only digits separated by single dots, so "1.2", " 3 " (after trimming) pass
// and "1..2", "1.2a" or "" fail; the toULongLong check still fails on a component too large for 64
// bits.
std::optional<std::vector<qulonglong>> versionComponents(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch())
        return std::nullopt;
    std::vector<qulonglong> components;
    for (const QString& part : trimmed.split(QLatin1Char('.'))) {
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        components.push_back(value);
    }
    return components;
}

// Builds an outcome of kind `failed` whose only other field set is the error sentence.
UpdateCheckOutcome failure(const QString& error) {
    UpdateCheckOutcome outcome;
    outcome.kind = UpdateCheckOutcome::Kind::failed;
    outcome.error = error;
    return outcome;
}

} // namespace

std::optional<int> compareVersions(const QString& a, const QString& b) {
    const auto left = versionComponents(a);
    const auto right = versionComponents(b);
    if (!left || !right)
        return std::nullopt;
    // Missing trailing components count as 0: for "1.10" against "1.9" the second step compares 10
    // with 9 and returns 1, and "2" against "2.0" compares 0 with 0 and returns 0.
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const qulonglong x = i < left->size() ? (*left)[i] : 0;
        const qulonglong y = i < right->size() ? (*right)[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isAcceptedUpdateURL(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

UpdateCheckOutcome evaluateUpdateFeedResponse(const HttpResponse& response, const QString& currentVersion) {
    // A transport failure or a missing status both end here; the message names the failure's
    // description, or "no answer" when only the status is absent.
    if (response.failure || !response.status)
        return failure(
            QStringLiteral("The update server could not be reached (%1).")
                .arg(response.failure ? response.failure->description : QStringLiteral("no answer")));
    if (*response.status < 200 || *response.status > 299)
        return failure(QStringLiteral("The update server answered with status %1.").arg(*response.status));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(QStringLiteral("The update information could not be read."));
    const QJsonObject feed = document.object();
    const QString latest = feed.value(QStringLiteral("version")).toString().trimmed();
    // StrictMode makes a malformed address yield an invalid QUrl, which isAcceptedUpdateURL later
    // rejects.
    const QUrl page(feed.value(QStringLiteral("url")).toString().trimmed(), QUrl::StrictMode);
    if (latest.isEmpty() || !versionComponents(latest))
        return failure(QStringLiteral("The update information names no valid version."));
    // The feed version is already known to parse here, so a null result can only come from the
    // running version.
    const std::optional<int> order = compareVersions(latest, currentVersion);
    if (!order)
        return failure(QStringLiteral("The running version \"%1\" cannot be compared.").arg(currentVersion));
    // A feed that is not newer counts as up to date before its URL is checked, so a missing or
    // insecure download page only fails when an update would be offered.
    if (*order <= 0) {
        UpdateCheckOutcome outcome;
        outcome.kind = UpdateCheckOutcome::Kind::upToDate;
        outcome.latestVersion = latest;
        return outcome;
    }
    if (!isAcceptedUpdateURL(page))
        return failure(QStringLiteral("The update information gives no secure (https) download page."));
    UpdateCheckOutcome outcome;
    outcome.kind = UpdateCheckOutcome::Kind::updateAvailable;
    outcome.latestVersion = latest;
    outcome.downloadPage = page;
    return outcome;
}

// Shared with the running checks, so a check that ends after the updater is gone finds it stopped.
struct FeedSoftwareUpdater::State {
    // Copied in by the constructor and read by every check; `stopped` is set by the updater's
    // destructor and `scheduled` guards against a second scheduling loop.
    Configuration configuration;
    bool stopped = false;
    bool scheduled = false;

    // A stored value of only whitespace falls back to the built-in address.
    QUrl feedURL() const {
        if (configuration.defaults) {
            const QString stored = configuration.defaults->stringValue(feedURLKey).trimmed();
            if (!stored.isEmpty())
                return QUrl(stored, QUrl::StrictMode);
        }
        return configuration.builtInFeedURL;
    }

    QDateTime now() const {
        return configuration.clock ? configuration.clock->now() : QDateTime::currentDateTimeUtc();
    }

    // Stores whole seconds; without a defaults store nothing is remembered, so untilNextCheck then
    // always reports zero.
    void recordCheck() {
        if (configuration.defaults)
            configuration.defaults->setValue(lastCheckKey, static_cast<double>(now().toSecsSinceEpoch()));
    }

    // How long until the next scheduled check is due; zero when it is due now.
    std::chrono::milliseconds untilNextCheck() const {
        if (!configuration.defaults || !configuration.defaults->contains(lastCheckKey))
            return std::chrono::milliseconds(0);
        const double last = configuration.defaults->doubleValue(lastCheckKey);
        const qint64 nowMs = now().toMSecsSinceEpoch();
        // A stored time that is not after 1970 or is "in the future" (the clock was set back, or a broken
        // value, up to ones no integer time can hold) counts as no check at all. It is judged as a
        // floating-point number, before anything converts it.
        if (!std::isfinite(last) || last <= 0 || last * 1000 > static_cast<double>(nowMs))
            return std::chrono::milliseconds(0);
        // Example: a last check stored as 100 s with now at 3,600,000 ms gives due = 100,000 +
        // 86,400,000 = 86,500,000 ms and a wait of 82,900,000 ms.
        const auto lastMs = static_cast<qint64>(last * 1000);
        const qint64 due =
            lastMs + std::chrono::duration_cast<std::chrono::milliseconds>(scheduledCheckInterval).count();
        return std::chrono::milliseconds(std::max<qint64>(0, due - nowMs));
    }
};

namespace {

QCoro::Task<UpdateCheckOutcome> runCheck(std::shared_ptr<FeedSoftwareUpdater::State> state) {
    // The time is recorded before any early failure below, so a failed check still postpones the
    // next scheduled one.
    state->recordCheck();
    const QUrl feed = state->feedURL();
    if (!isAcceptedUpdateURL(feed))
        co_return failure(QStringLiteral("The update feed address is not a secure (https) address."));
    const std::shared_ptr<HttpClient> http = state->configuration.http;
    if (!http)
        co_return failure(QStringLiteral("No network client is available."));

    // Settles exactly once: with the answer, or with an error when the client drops the request
    // without answering (it is shutting down), so the check never waits on an empty result.
    struct Answer {
        QPromise<HttpResponse> promise;
        bool settled = false;
        void settle(HttpResponse response) {
            if (settled)
                return;
            settled = true;
            promise.addResult(std::move(response));
            promise.finish();
        }
        ~Answer() {
            HttpResponse abandoned;
            abandoned.failure =
                HttpFailure{HttpFailure::Kind::abandoned, QStringLiteral("the request was abandoned")};
            settle(std::move(abandoned));
        }
    };
    // The shared Answer is co-owned by this frame only until the reset below; afterwards the
    // client's callback holds the last reference, so when the client destroys that callback
    // without calling it, ~Answer settles the future with an "abandoned" failure.
    auto promise = std::make_shared<Answer>();
    promise->promise.start();
    QFuture<HttpResponse> answer = promise->promise.future();
    HttpRequest request;
    request.method = "GET";
    request.url = feed;
    request.timeout = std::chrono::seconds(30);
    request.bypassCaches = true;
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    // The callback captures the shared pointer by value, keeping Answer alive for as long as the
    // client keeps the callback.
    http->send(std::move(request),
               [promise](HttpResponse response) { promise->settle(std::move(response)); });
    promise.reset();
    // Suspends until settle runs, either from the client's answer or from ~Answer.
    const HttpResponse response = co_await answer;
    co_return evaluateUpdateFeedResponse(response, state->configuration.currentVersion);
}

QCoro::Task<void> userCheck(std::shared_ptr<FeedSoftwareUpdater::State> state) {
    QCoro::Task<UpdateCheckOutcome> pending = runCheck(state);
    const UpdateCheckOutcome outcome = co_await pending;
    // The outcome of every user-asked check is shown, failures included, unless the updater has
    // been destroyed meanwhile.
    if (!state->stopped && state->configuration.present)
        state->configuration.present(outcome, true);
}

// One loop per updater, started by startUpdater; it ends when `stopped` is seen or when a wait is
// needed but no clock exists to sleep on.
QCoro::Task<void> scheduledChecks(std::shared_ptr<FeedSoftwareUpdater::State> state) {
    while (!state->stopped) {
        const std::chrono::milliseconds wait = state->untilNextCheck();
        if (wait.count() > 0) {
            if (!state->configuration.clock)
                co_return;
            co_await state->configuration.clock->sleep(wait);
            // A check the user asked for meanwhile moves the next one; look again.
            continue;
        }
        // The stored time is zero or due now, so a check runs at once; runCheck records the time,
        // which makes the next pass sleep for the full interval.
        QCoro::Task<UpdateCheckOutcome> pending = runCheck(state);
        const UpdateCheckOutcome outcome = co_await pending;
        if (state->stopped)
            co_return;
        // A scheduled check shows only an available update; being up to date or failing stays
        // silent.
        if (outcome.kind == UpdateCheckOutcome::Kind::updateAvailable && state->configuration.present)
            state->configuration.present(outcome, false);
    }
}

// Message boxes that do not block the event loop; the download page opens only on the user's click.
void presentInMessageBox(const UpdateCheckOutcome& outcome, const QString& currentVersion) {
    auto* box = new QMessageBox;
    // The box deletes itself when closed, and closing it is kept from ending the application when
    // it is the last window.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowTitle(QStringLiteral("Software Update"));
    switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::updateAvailable: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("A new version of Corvane is available"));
        box->setInformativeText(QStringLiteral("Corvane %1 is available; you have %2.")
                                    .arg(outcome.latestVersion, currentVersion));
        QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        const QUrl page = outcome.downloadPage;
        // The URL is checked again on the click before it is handed to the desktop's browser.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [open, page](QAbstractButton* clicked) {
            if (clicked == open && isAcceptedUpdateURL(page))
                QDesktopServices::openUrl(page);
        });
        break;
    }
    case UpdateCheckOutcome::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You're up to date"));
        box->setInformativeText(
            QStringLiteral("Corvane %1 is the newest version available.").arg(currentVersion));
        box->addButton(QMessageBox::Ok);
        break;
    case UpdateCheckOutcome::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Could not check for updates"));
        box->setInformativeText(outcome.error);
        box->addButton(QMessageBox::Ok);
        break;
    }
    // open() shows the box without a nested event loop, so this function returns at once.
    box->open();
    box->raise();
    box->activateWindow();
}

} // namespace

FeedSoftwareUpdater::FeedSoftwareUpdater(Configuration configuration) : m_state(std::make_shared<State>()) {
    m_state->configuration = std::move(configuration);
}

FeedSoftwareUpdater::~FeedSoftwareUpdater() {
    m_state->stopped = true;
}

// Repeated calls are ignored, so at most one scheduling loop runs per updater.
void FeedSoftwareUpdater::startUpdater() {
    if (m_state->scheduled)
        return;
    m_state->scheduled = true;
    scheduledChecks(m_state);
}

// Each call starts a separate check; calls in quick succession each show their own box.
void FeedSoftwareUpdater::checkForUpdates() {
    userCheck(m_state);
}

QUrl FeedSoftwareUpdater::feedURL() const {
    return m_state->feedURL();
}

QCoro::Task<UpdateCheckOutcome> FeedSoftwareUpdater::check() {
    return runCheck(m_state);
}

std::unique_ptr<SoftwareUpdater> makeFeedSoftwareUpdater() {
    const Services& services = current();
    FeedSoftwareUpdater::Configuration configuration;
    configuration.builtInFeedURL = QUrl(QString::fromUtf8(buildconfig::updateFeedURL), QUrl::StrictMode);
    // The version reported by the bundle service takes precedence over the build's compiled-in
    // version string.
    const std::optional<QString> version = services.bundle ? services.bundle->shortVersion() : std::nullopt;
    configuration.currentVersion = version.value_or(QString::fromUtf8(buildconfig::shortVersion));
    configuration.http = services.http;
    configuration.defaults = services.defaults;
    configuration.clock = services.clock;
    const QString current = configuration.currentVersion;
    // The userInitiated flag is ignored here because the filtering by kind already happens in
    // userCheck and scheduledChecks.
    configuration.present = [current](const UpdateCheckOutcome& outcome, bool) {
        presentInMessageBox(outcome, current);
    };
    return std::make_unique<FeedSoftwareUpdater>(std::move(configuration));
}

std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater() {
    return makeFeedSoftwareUpdater();
}

} // namespace platform::linuxdesktop
