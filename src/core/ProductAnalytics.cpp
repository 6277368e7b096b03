#include "core/ProductAnalytics.h"

#include "core/AnalyticsToken.h"
#include "core/WiFiManager.h"
#include "services/AppSettings.h"

#include <algorithm>
#include <cmath>

namespace {

using Monitor = NetworkQualityMonitor;

qint64 yesNo(bool value) {
    return value ? 1 : 0;
}

const QString kSource = QStringLiteral("apple_networkquality");

// Lays the event's own parameters over the state and sends the event.
void send(const QString& name, const WiFiManager* manager, const AnalyticsParameters& own) {
    AnalyticsParameters parameters = ProductAnalytics::appStateParameters(manager);
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        parameters.insert(it.key(), it.value());
    AppAnalytics::shared().trackEvent(name, parameters);
}

} // namespace

AnalyticsParameters ProductAnalytics::appStateParameters(const WiFiManager* manager) {
    AnalyticsParameters p;
    if (!manager)
        return p;
    const Monitor& monitor = manager->qualityMonitor();
    p.insert(QStringLiteral("wifi_powered_on"), yesNo(manager->isPoweredOn()));
    p.insert(QStringLiteral("location_authorized"), yesNo(manager->locationAuthorized()));
    p.insert(QStringLiteral("has_current_network"), yesNo(manager->currentNetwork().has_value()));
    p.insert(QStringLiteral("connection_state"), WiFiManager::text(manager->connectionState()));
    p.insert(QStringLiteral("quality_running"), yesNo(monitor.isRunning()));
    p.insert(QStringLiteral("has_fresh_quality_result"), yesNo(monitor.hasFreshTestResults()));
    if (const auto& network = manager->currentNetwork()) {
        const AnalyticsParameters n = analyticsParameters(*network);
        for (auto it = n.constBegin(); it != n.constEnd(); ++it)
            p.insert(it.key(), it.value());
    }
    return p;
}

QString ProductAnalytics::snrBucket(int rssi, int noise) {
    const std::optional<int> measured = Network::signalToNoiseDb(rssi, noise);
    if (!measured)
        return QStringLiteral("unknown"); // the parameter stays, so every event keeps its eight
    const int snr = *measured;
    if (snr >= 40)
        return QStringLiteral("excellent");
    if (snr >= 25)
        return QStringLiteral("good");
    if (snr >= 15)
        return QStringLiteral("usable");
    return QStringLiteral("noisy");
}

AnalyticsParameters ProductAnalytics::analyticsParameters(const Network& network) {
    AnalyticsParameters p;
    p.insert(QStringLiteral("network_band"), Network::rawValue(network.band()));
    p.insert(QStringLiteral("network_security"), analyticsToken(Network::rawValue(network.security)));
    p.insert(QStringLiteral("network_known"), yesNo(network.isKnown));
    p.insert(QStringLiteral("network_signal_bars"), qint64(network.signalBars()));
    p.insert(QStringLiteral("network_signal_quality"), analyticsToken(network.signalQuality()));
    p.insert(QStringLiteral("network_snr_bucket"), snrBucket(network.rssi, network.noise));
    p.insert(QStringLiteral("network_channel_width"), qint64(network.channelWidth));
    p.insert(QStringLiteral("network_speed_tier"), analyticsToken(Network::label(network.speedTier())));
    return p;
}

void ProductAnalytics::trackAppLaunch(const WiFiManager* manager, const AppDiagnostics& diagnostics) {
    // The user's setting counts only where the developer switch leaves sending on.
    const bool collecting =
        diagnostics.isAnalyticsCollectionEnabled && AppSettings::isAnalyticsCollectionEnabled();
    send(QStringLiteral("app_launch"), manager,
         {{QStringLiteral("developer_machine"), yesNo(diagnostics.isDeveloperMachine)},
          {QStringLiteral("analytics_collection_enabled"), yesNo(collecting)}});
}

void ProductAnalytics::trackPopoverViewed(const QString& reason, const WiFiManager* manager) {
    send(QStringLiteral("popover_viewed"), manager,
         {{QStringLiteral("reason"), reason}, {QStringLiteral("surface"), QStringLiteral("popover")}});
}

void ProductAnalytics::trackPopoverDismissed(const QString& reason, const WiFiManager* manager) {
    send(QStringLiteral("popover_dismissed"), manager,
         {{QStringLiteral("reason"), reason}, {QStringLiteral("surface"), QStringLiteral("popover")}});
}

void ProductAnalytics::trackSettingsOpened(const QString& source, const WiFiManager* manager) {
    send(QStringLiteral("settings_opened"), manager,
         {{QStringLiteral("source"), source}, {QStringLiteral("surface"), QStringLiteral("settings")}});
}

void ProductAnalytics::trackAdvancedInfoToggled(bool expanded, const WiFiManager* manager) {
    send(QStringLiteral("advanced_info_toggled"), manager,
         {{QStringLiteral("expanded"), yesNo(expanded)},
          {QStringLiteral("surface"), QStringLiteral("popover")}});
}

void ProductAnalytics::trackDiagnosticsCopied(const WiFiManager* manager) {
    send(QStringLiteral("diagnostics_copied"), manager,
         {{QStringLiteral("surface"), QStringLiteral("popover")}});
}

void ProductAnalytics::trackWiFiScanStarted(bool force, const WiFiManager* manager) {
    send(QStringLiteral("wifi_scan_started"), manager, {{QStringLiteral("force"), yesNo(force)}});
}

void ProductAnalytics::trackWiFiScanSkipped(const QString& reason, bool force, const WiFiManager* manager) {
    send(QStringLiteral("wifi_scan_skipped"), manager,
         {{QStringLiteral("reason"), reason}, {QStringLiteral("force"), yesNo(force)}});
}

void ProductAnalytics::trackWiFiScanFailed(const QString& reason, bool force, const WiFiManager* manager) {
    send(QStringLiteral("wifi_scan_failed"), manager,
         {{QStringLiteral("reason"), analyticsToken(reason)}, {QStringLiteral("force"), yesNo(force)}});
}

void ProductAnalytics::trackWiFiScanCompleted(bool force, qint64 networkCount, qint64 hotspotCount,
                                              bool hiddenOnlyResults, const WiFiManager* manager) {
    send(QStringLiteral("wifi_scan_completed"), manager,
         {{QStringLiteral("force"), yesNo(force)},
          {QStringLiteral("network_count"), networkCount},
          {QStringLiteral("hotspot_count"), hotspotCount},
          {QStringLiteral("hidden_only_results"), yesNo(hiddenOnlyResults)}});
}

void ProductAnalytics::trackQualityCheckStarted(Monitor::RunTrigger trigger, qint64 retryAttempt,
                                                const WiFiManager* manager) {
    send(QStringLiteral("quality_check_started"), manager,
         {{QStringLiteral("trigger"), Monitor::text(trigger)},
          {QStringLiteral("retry_attempt"), retryAttempt},
          {QStringLiteral("source"), kSource}});
}

void ProductAnalytics::trackQualityCheckFailed(Monitor::RunTrigger trigger, qint64 retryAttempt,
                                               bool hadPreviousResult, const WiFiManager* manager) {
    send(QStringLiteral("quality_check_failed"), manager,
         {{QStringLiteral("trigger"), Monitor::text(trigger)},
          {QStringLiteral("retry_attempt"), retryAttempt},
          {QStringLiteral("had_previous_result"), yesNo(hadPreviousResult)},
          {QStringLiteral("quality_running"), qint64{0}}});
}

void ProductAnalytics::trackQualityCheckStopped(Monitor::RunTrigger trigger, const WiFiManager* manager) {
    send(QStringLiteral("quality_check_stopped"), manager,
         {{QStringLiteral("trigger"), Monitor::text(trigger)}});
}

void ProductAnalytics::trackQualityCheckCompleted(const Monitor& monitor, const WiFiManager* manager,
                                                  std::optional<qint64> durationMs) {
    send(QStringLiteral("quality_check_completed"), manager,
         completedParameters(CompletedCheck::of(monitor), durationMs));
}

ProductAnalytics::CompletedCheck ProductAnalytics::CompletedCheck::of(const Monitor& monitor) {
    CompletedCheck c;
    c.trigger = monitor.lastCompletedRunTrigger();
    c.successfulRuns = monitor.successfulRuns();
    c.trafficAffectedRuns = monitor.trafficAffectedRuns();
    c.figures = monitor.checkFigures();
    c.reliabilityScore = monitor.reliabilityScore();
    c.reliabilityLabel = monitor.reliabilityLabel();
    c.connectionIssue = monitor.connectionIssue();
    c.workloadState = monitor.workloadState();
    return c;
}

QString ProductAnalytics::confidenceLabel(double confidenceScore) {
    // A score that is not a number fails both comparisons and reads "low".
    if (confidenceScore >= 80)
        return QStringLiteral("high");
    if (confidenceScore >= 60)
        return QStringLiteral("medium");
    return QStringLiteral("low");
}

QString ProductAnalytics::text(Monitor::ConnectionIssue issue) {
    switch (issue) {
    case Monitor::ConnectionIssue::none:
        return QStringLiteral("none");
    case Monitor::ConnectionIssue::wifiProblem:
        return QStringLiteral("wifi_problem");
    case Monitor::ConnectionIssue::ispProblem:
        return QStringLiteral("isp_problem");
    case Monitor::ConnectionIssue::bothProblems:
        return QStringLiteral("both_problems");
    }
    return QStringLiteral("none");
}

QString ProductAnalytics::text(Monitor::WorkloadState state) {
    switch (state) {
    case Monitor::WorkloadState::quiet:
        return QStringLiteral("quiet");
    case Monitor::WorkloadState::busy:
        return QStringLiteral("busy");
    case Monitor::WorkloadState::vpn:
        return QStringLiteral("vpn");
    case Monitor::WorkloadState::vpnBusy:
        return QStringLiteral("vpn_busy");
    }
    return QStringLiteral("quiet");
}

AnalyticsParameters ProductAnalytics::completedParameters(const CompletedCheck& c,
                                                          std::optional<qint64> durationMs) {
    const NetworkQualityMonitor::CheckFigures& f = c.figures;
    QString label = c.reliabilityLabel.trimmed().toLower();
    label.replace(QLatin1Char(' '), QLatin1Char('_'));

    AnalyticsParameters p;
    p.insert(QStringLiteral("trigger"), Monitor::text(c.trigger));
    p.insert(QStringLiteral("source"), kSource);
    p.insert(QStringLiteral("quality_running"), qint64{0});
    p.insert(QStringLiteral("has_fresh_quality_result"), qint64{1});
    p.insert(QStringLiteral("successful_runs"), c.successfulRuns);
    p.insert(QStringLiteral("traffic_affected_runs"), c.trafficAffectedRuns);
    p.insert(QStringLiteral("confidence_score"), roundedToTwoDecimals(f.confidenceScore));
    p.insert(QStringLiteral("confidence_label"), confidenceLabel(f.confidenceScore));
    p.insert(QStringLiteral("reliability_score"),
             roundedToTwoDecimals(std::clamp(c.reliabilityScore / 10.0, 0.0, 10.0)));
    p.insert(QStringLiteral("reliability_label"), label);
    p.insert(QStringLiteral("download_mbps"), roundedToTwoDecimals(f.downloadMbps));
    p.insert(QStringLiteral("upload_mbps"), roundedToTwoDecimals(f.uploadMbps));
    p.insert(QStringLiteral("responsiveness"), f.responsiveness);
    p.insert(QStringLiteral("base_latency_ms"), roundedToTwoDecimals(f.baseRTTMs));
    p.insert(QStringLiteral("loaded_latency_p95_ms"), roundedToTwoDecimals(f.loadedLatencyP95Ms));
    p.insert(QStringLiteral("latency_inflation"), roundedToTwoDecimals(f.latencyInflation));
    p.insert(QStringLiteral("packet_loss_percent"), roundedToTwoDecimals(f.worstPacketLossPercent()));
    p.insert(QStringLiteral("dns_lookup_ms"), roundedToTwoDecimals(f.dnsLookupMs.value_or(0)));
    p.insert(QStringLiteral("captive_portal"), Monitor::text(f.captivePortalStatus));
    p.insert(QStringLiteral("connection_issue"), text(c.connectionIssue));
    p.insert(QStringLiteral("workload_state"), text(c.workloadState));
    p.insert(QStringLiteral("vpn_active"), yesNo(f.hasActiveTunnel));
    p.insert(QStringLiteral("vpn_interface_count"), qint64(f.tunnelInterfaceNames.size()));
    if (durationMs)
        p.insert(QStringLiteral("duration_ms"), *durationMs);
    return p;
}
