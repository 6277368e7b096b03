/*
 * Sends analytics events as JSON posts over HTTP. trackEvent and trackInstallIfNeeded only enqueue
 * blocks on a serial queue. Each block checks the skip reasons, merges the event's parameters over
 * the base ones, builds and logs the payload and posts it; the response callback logs the outcome
 * and, for a successful install ping, records that it was sent. shared() creates a process-wide
 * instance lazily, and resetShared swaps it out, drains the old queue and keeps the old object
 * alive.
 */
#include "services/AppAnalytics.h"

#include "BuildConfig.h"
#include "services/AppLogger.h"
#include "services/AppSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Guards sharedClient, sharedConfiguration and the retired list.
std::mutex sharedMutex;
std::unique_ptr<AppAnalytics> sharedClient;
// Replaced instances are kept, never freed: background work that took a reference before a reset
// (a late HTTP answer logging, say) must never meet a destroyed object.
std::vector<std::unique_ptr<AppAnalytics>> retiredAppAnalytics;
// Used by the next shared() call that has to build an instance; nullopt means the build
// configuration.
std::optional<AppAnalytics::Configuration> sharedConfiguration;

QJsonValue toJson(const AnalyticsValue& value) {
    return std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, qint64>)
                return QJsonValue(v);
            else
                return QJsonValue(v);
        },
        value);
}

// QJsonDocument would quietly write a non-finite number as null; such a body is not valid JSON for us.
bool isValidJSON(const QJsonValue& value) {
    // Non-finite numbers fail, and objects and arrays are checked member by member, so {"a":[1,
    // inf]} fails. Strings, booleans and null always pass.
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (!isValidJSON(it.value()))
                return false;
    }
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            if (!isValidJSON(v))
                return false;
    }
    return true;
}

const QString kInstallEvent = QStringLiteral("app_install_anonymous");

} // namespace

AppAnalytics::Configuration AppAnalytics::Configuration::fromBuild() {
    return {QString::fromUtf8(buildconfig::analyticsHost),
            QString::fromUtf8(buildconfig::analyticsMeasurementId),
            QString::fromUtf8(buildconfig::analyticsApiSecret),
            QString::fromUtf8(buildconfig::analyticsSiteDomain)};
}

// The queue label is the bundle identifier, or the build fallback when there is none, followed by
// ".analytics".
AppAnalytics::AppAnalytics(const platform::Services& services, const AppDiagnostics& diagnostics,
                           Configuration configuration)
    : m_defaults(services.defaults), m_session(services.http),
      m_queue(services.dispatcher->makeSerialQueue(
          services.bundle->identifier().value_or(QString::fromUtf8(buildconfig::fallbackIdentifier)) +
          QStringLiteral(".analytics"))),
      m_bundle(services.bundle), m_diagnostics(diagnostics), m_configuration(std::move(configuration)) {}

AppAnalytics& AppAnalytics::shared() {
    std::lock_guard lock(sharedMutex);
    // Created on first use. The returned reference stays usable after resetShared because replaced
    // instances are retired, not destroyed.
    if (!sharedClient)
        sharedClient =
            std::make_unique<AppAnalytics>(platform::current(), AppDiagnostics::shared(),
                                           sharedConfiguration.value_or(Configuration::fromBuild()));
    return *sharedClient;
}

void AppAnalytics::resetShared(std::optional<Configuration> configuration) {
    std::unique_ptr<AppAnalytics> old;
    {
        std::lock_guard lock(sharedMutex);
        // Clearing sharedClient under the lock makes the next shared() build a fresh instance with
        // the new configuration.
        old = std::move(sharedClient);
        sharedConfiguration = std::move(configuration);
    }
    if (!old)
        return;
    // The drain happens outside sharedMutex, so shared() is not blocked meanwhile. It waits only
    // for queued blocks; HTTP answers may still arrive later, and their callbacks capture copies
    // rather than the instance.
    old->waitUntilQueued();
    std::lock_guard lock(sharedMutex);
    retiredAppAnalytics.push_back(std::move(old));
}

void AppAnalytics::waitUntilQueued() {
    m_queue->waitUntilIdle();
}

std::optional<QString> AppAnalytics::skipReason() const {
    // Checks run in this order and the first that applies is reported, so with collection off in
    // both places the reason is disabled_in_dev_settings.
    if (!m_diagnostics.isAnalyticsCollectionEnabled)
        return QStringLiteral("disabled_in_dev_settings");
    if (!AppSettings::isAnalyticsCollectionEnabled(*m_defaults))
        return QStringLiteral("disabled_in_user_settings");
    // Only the secret is checked here; a bad host is caught later by makeRequest.
    if (m_configuration.apiSecret.isEmpty())
        return QStringLiteral("missing_configuration");
    return std::nullopt;
}

void AppAnalytics::trackEvent(const QString& name, const AnalyticsParameters& parameters) {
    // The observer sees every event synchronously on the caller's thread, even ones that are later
    // skipped.
    if (m_eventObserver)
        m_eventObserver(name, parameters);
    m_queue->async([this, name, parameters] {
        // Skip reasons are evaluated when the block runs, so a setting changed after the call but
        // before the queue reaches the block still applies.
        if (const auto reason = skipReason()) {
            AppLogger::shared().debug(QStringLiteral("Skipping analytics event"), AppLogCategory::analytics,
                                      {{QStringLiteral("event"), name}, {QStringLiteral("reason"), *reason}});
            return;
        }
        prepareAndPost(name, parameters, false);
    });
}

void AppAnalytics::trackInstallIfNeeded() {
    m_queue->async([this] {
        std::optional<QString> reason;
        // already_sent takes precedence over the other reasons. The flag is set only by a 2xx
        // answer, so a failed install ping is tried again on a later call.
        if (m_defaults->boolValue(installPingSentKey))
            reason = QStringLiteral("already_sent");
        else
            reason = skipReason();
        if (reason) {
            AppLogger::shared().debug(QStringLiteral("Skipping install analytics ping"),
                                      AppLogCategory::analytics, {{QStringLiteral("reason"), *reason}});
            return;
        }
        prepareAndPost(kInstallEvent, {}, true);
    });
}

void AppAnalytics::prepareAndPost(const QString& eventName, const AnalyticsParameters& parameters,
                                  bool isInstall) {
    const QString installId = AppInstallIdentity::installID(*m_defaults);
    // Event parameters overwrite base ones with the same key.
    AnalyticsParameters merged = baseParameters();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    const QJsonObject body = payload(installId, eventName, merged);

    QString trace = QStringLiteral("unserializable");
    // A body with a non-finite number is logged as unserializable and then dropped by makeRequest
    // without being sent.
    if (isValidJSON(body))
        trace = QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
    AppLogger::shared().analytics(QStringLiteral("Prepared analytics event"),
                                  {{QStringLiteral("event"), eventName}, {QStringLiteral("payload"), trace}});
    post(eventName, body, isInstall);
}

void AppAnalytics::post(const QString& eventName, const QJsonObject& body, bool isInstall) {
    const auto request = makeRequest(body);
    // Without a request nothing is sent and the in-flight counter is left untouched.
    if (!request)
        return;
    auto defaults = m_defaults;
    const QString secret = m_configuration.apiSecret;
    // The shared counter is copied into the callback and incremented before sending. Done
    // decrements it on every return path of the callback.
    auto inFlight = m_inFlight;
    ++*inFlight;
    m_session->send(
        *request, [secret, eventName, isInstall, defaults, inFlight](platform::HttpResponse response) {
            struct Done {
                std::shared_ptr<std::atomic<int>> counter;
                ~Done() { --*counter; }
            } done{inFlight};
            auto& logger = AppLogger::shared();
            // Transport error descriptions are logged with the secret redacted.
            if (response.failure) {
                logger.warning(QStringLiteral("Analytics event failed"), AppLogCategory::analytics,
                               {{QStringLiteral("event"), eventName},
                                {QStringLiteral("error"), redact(response.failure->description, secret)}});
                return;
            }
            // A response with no status counts as -1 and is logged as a failure.
            const int status = response.status.value_or(-1);
            if (status >= 200 && status <= 299) {
                logger.analytics(QStringLiteral("Analytics event delivered"),
                                 {{QStringLiteral("event"), eventName},
                                  {QStringLiteral("status"), QString::number(status)}});
                if (isInstall)
                    defaults->setValue(installPingSentKey, true);
                return;
            }
            logger.warning(
                QStringLiteral("Analytics event failed"), AppLogCategory::analytics,
                {{QStringLiteral("event"), eventName}, {QStringLiteral("status"), QString::number(status)}});
        });
}

// Transport errors may quote the request address, which carries the API secret.
QString AppAnalytics::redact(QString text, const QString& secret) {
    // With an empty secret there is nothing to hide, and the text comes back unchanged.
    if (secret.isEmpty())
        return text;
    text.replace(secret, QStringLiteral("<redacted>"));
    // The percent-encoded form is replaced too, after the plain one. For a secret "a/b", both
    // "a/b" and "a%2Fb" become <redacted>.
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(secret));
    if (encoded != secret)
        text.replace(encoded, QStringLiteral("<redacted>"));
    return text;
}

AnalyticsParameters AppAnalytics::baseParameters() const {
    AnalyticsParameters p;
    p.insert(QStringLiteral("platform"), QStringLiteral("macOS"));
    p.insert(QStringLiteral("engagement_time_msec"), qint64{1});
    p.insert(QStringLiteral("site_domain"), m_configuration.siteDomain);
    // Version and build are sent only when the bundle reports them.
    if (const auto version = m_bundle->shortVersion())
        p.insert(QStringLiteral("app_version"), *version);
    if (const auto build = m_bundle->buildNumber())
        p.insert(QStringLiteral("build_number"), *build);
    p.insert(QStringLiteral("os_version"), m_bundle->operatingSystemVersion());
    return p;
}

QJsonObject AppAnalytics::payload(const QString& installId, const QString& eventName,
                                  const AnalyticsParameters& parameters) {
    QJsonObject params;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        params.insert(it.key(), toJson(it.value()));
    QJsonObject event{{QStringLiteral("name"), eventName}, {QStringLiteral("params"), params}};
    QJsonObject userProperties{
        {QStringLiteral("install_id"), QJsonObject{{QStringLiteral("value"), installId}}},
        {QStringLiteral("platform"), QJsonObject{{QStringLiteral("value"), QStringLiteral("macOS")}}},
    };
    // One event per body; the install ID serves both as client_id and as a user property.
    return QJsonObject{
        {QStringLiteral("client_id"), installId},
        {QStringLiteral("non_personalized_ads"), true},
        {QStringLiteral("user_properties"), userProperties},
        {QStringLiteral("events"), QJsonArray{event}},
    };
}

std::optional<platform::HttpRequest> AppAnalytics::makeRequest(const QJsonObject& body) const {
    QUrl url(QStringLiteral("https://") + m_configuration.host, QUrl::StrictMode);
    // The configured host must be a bare host, and a port is accepted. "example.com" passes, while
    // "example.com/x", "example.com?x" or an empty host give no request.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery())
        return std::nullopt;
    url.setPath(QStringLiteral("/mp/collect"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("measurement_id"), m_configuration.measurementId);
    query.addQueryItem(QStringLiteral("api_secret"), m_configuration.apiSecret);
    url.setQuery(query);
    // Checked again here, so a body with a non-finite number never becomes a request, whoever
    // calls this.
    if (!isValidJSON(body))
        return std::nullopt;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::seconds(60);
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return request;
}
