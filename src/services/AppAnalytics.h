#pragma once

#include "platform/Platform.h"
#include "services/AppDiagnostics.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// One event parameter: a text, an integer or a floating-point number.
using AnalyticsValue = std::variant<QString, qint64, double>;
using AnalyticsParameters = QMap<QString, AnalyticsValue>;

// Delivers anonymous product events to the Measurement Protocol endpoint, one HTTPS POST each.
// Every call returns at once; outcomes are only logged.
class AppAnalytics {
public:
    struct Configuration {
        // Host of the collection endpoint, optionally with ":port".
        QString host;
        QString measurementId;
        // Empty means analytics is not configured. Never logged.
        QString apiSecret;
        QString siteDomain;

        static Configuration fromBuild();
    };

    AppAnalytics(const platform::Services& services, const AppDiagnostics& diagnostics,
                 Configuration configuration);

    static AppAnalytics& shared();
    // Tests only: the next shared() is built anew, with the given configuration if any.
    static void resetShared(std::optional<Configuration> configuration = std::nullopt);

    void trackEvent(const QString& name, const AnalyticsParameters& parameters);
    void trackInstallIfNeeded();

    // Tests only: sees each event exactly as trackEvent receives it, on the caller's thread, before
    // it is queued (and whether or not it is then skipped).
    using EventObserver = std::function<void(const QString& name, const AnalyticsParameters& parameters)>;
    void setEventObserver(EventObserver observer) { m_eventObserver = std::move(observer); }

    // Blocks until gating and payload building of every queued call are done (tests only; posts may
    // still be in flight).
    void waitUntilQueued();
    // Posts sent and not yet answered.
    int postsInFlight() const { return m_inFlight->load(); }

    static inline const QString installPingSentKey = QStringLiteral("analytics.install_ping_sent");

    AnalyticsParameters baseParameters() const;
    static QJsonObject payload(const QString& installId, const QString& eventName,
                               const AnalyticsParameters& parameters);
    std::optional<platform::HttpRequest> makeRequest(const QJsonObject& payload) const;

private:
    std::optional<QString> skipReason() const;
    void prepareAndPost(const QString& eventName, const AnalyticsParameters& parameters, bool isInstall);
    void post(const QString& eventName, const QJsonObject& body, bool isInstall);
    static QString redact(QString text, const QString& secret);

    std::shared_ptr<platform::DefaultsStore> m_defaults;
    std::shared_ptr<platform::HttpClient> m_session;
    std::shared_ptr<platform::SerialQueue> m_queue;
    std::shared_ptr<platform::Bundle> m_bundle;
    AppDiagnostics m_diagnostics;
    Configuration m_configuration;
    std::shared_ptr<std::atomic<int>> m_inFlight = std::make_shared<std::atomic<int>>(0);
    EventObserver m_eventObserver;
};
