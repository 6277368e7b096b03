#pragma once

#include "core/Models/Network.h"
#include "core/NetworkQualityMonitor.h"
#include "services/AppAnalytics.h"
#include "services/AppDiagnostics.h"

#include <QString>
#include <optional>

class WiFiManager;

// The product events: each reads what it needs from the Wi-Fi manager and the quality monitor on the
// caller's (main) thread, lays its own parameters over the Wi-Fi and quality state, and hands the
// result to AppAnalytics::shared().trackEvent, which gates and delivers. No parameter carries a network
// name or BSSID; yes/no values are 0/1 and measurements are rounded to two decimals.
class ProductAnalytics {
public:
    // The state every event but the install one carries: Wi-Fi power, location permission, the
    // connection and the quality check, plus the current network's parameters while there is one.
    // Empty without a manager.
    static AnalyticsParameters appStateParameters(const WiFiManager* manager);
    // The eight "network_" parameters of one network.
    static AnalyticsParameters analyticsParameters(const Network& network);

    static void trackAppLaunch(const WiFiManager* manager, const AppDiagnostics& diagnostics);
    static void trackPopoverViewed(const QString& reason, const WiFiManager* manager);
    static void trackPopoverDismissed(const QString& reason, const WiFiManager* manager);
    static void trackSettingsOpened(const QString& source, const WiFiManager* manager);
    static void trackAdvancedInfoToggled(bool expanded, const WiFiManager* manager);
    static void trackDiagnosticsCopied(const WiFiManager* manager);

    static void trackWiFiScanStarted(bool force, const WiFiManager* manager);
    static void trackWiFiScanSkipped(const QString& reason, bool force, const WiFiManager* manager);
    // Sends the token of the reason text.
    static void trackWiFiScanFailed(const QString& reason, bool force, const WiFiManager* manager);
    static void trackWiFiScanCompleted(bool force, qint64 networkCount, qint64 hotspotCount,
                                       bool hiddenOnlyResults, const WiFiManager* manager);

    static void trackQualityCheckStarted(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt,
                                         const WiFiManager* manager);
    static void trackQualityCheckFailed(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt,
                                        bool hadPreviousResult, const WiFiManager* manager);
    static void trackQualityCheckStopped(NetworkQualityMonitor::RunTrigger trigger,
                                         const WiFiManager* manager);
    // durationMs: the check's length in whole milliseconds, when the caller knows it.
    static void trackQualityCheckCompleted(const NetworkQualityMonitor& monitor, const WiFiManager* manager,
                                           std::optional<qint64> durationMs);

    // What the completion event of a finished check reports, read from the monitor at one moment:
    // the check's figures plus its run state and verdicts.
    struct CompletedCheck {
        NetworkQualityMonitor::RunTrigger trigger = NetworkQualityMonitor::RunTrigger::manual;
        qint64 successfulRuns = 0;
        qint64 trafficAffectedRuns = 0;
        NetworkQualityMonitor::CheckFigures figures;
        double reliabilityScore = 0;
        QString reliabilityLabel;
        NetworkQualityMonitor::ConnectionIssue connectionIssue = NetworkQualityMonitor::ConnectionIssue::none;
        NetworkQualityMonitor::WorkloadState workloadState = NetworkQualityMonitor::WorkloadState::quiet;

        static CompletedCheck of(const NetworkQualityMonitor& monitor);
    };
    // The completion event's own parameters.
    static AnalyticsParameters completedParameters(const CompletedCheck& check,
                                                   std::optional<qint64> durationMs);

    static QString confidenceLabel(double confidenceScore);
    static QString text(NetworkQualityMonitor::ConnectionIssue issue);
    static QString text(NetworkQualityMonitor::WorkloadState state);
    static QString snrBucket(int rssi, int noise);
};
