#pragma once

#include "core/Models/Network.h"
#include "core/NetworkQualityMonitor.h"
#include "core/WiFiManager.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The plain-text report "Copy diagnostics" puts on the clipboard, and the labels it is written
// with. Pure functions of the state read at the moment of the copy.
namespace report {

// Below 10 with one decimal, otherwise none; negative or not a number counts as 0.
QString formatSpeedNumber(double mbps);
QString jitterLabel(const NetworkQualityMonitor& monitor);
QString jitterLabel(std::optional<double> internetJitterMs, double loadedJitterMs);
QString packetLossLabel(const NetworkQualityMonitor& monitor);
QString packetLossLabel(std::optional<double> gatewayPercent, std::optional<double> internetPercent);
QString jitterHistoryLabel(const NetworkQualityMonitor& monitor);
QString jitterHistoryLabel(const QList<double>& jitterHistoryMs);
QString packetLossHistoryLabel(const NetworkQualityMonitor& monitor);
QString packetLossHistoryLabel(const QList<double>& packetLossHistoryPercent);
// Whole minutes since `since`, at least 1, followed by "m ago".
QString relativeTimeString(const QDateTime& since, const QDateTime& now);

// Everything the report writes, read from the manager at the moment of the copy.
struct DiagnosticsReportInputs {
    std::optional<Network> network;
    std::optional<double> transmitRateMbps;
    NetworkQualityMonitor::CheckFigures figures;
    QString vpnWorkload;
    QList<double> jitterHistoryMs;
    QList<double> packetLossHistoryPercent;
    double reliabilityScore = 0;
    QString reliabilityLabel;
    NetworkQualityMonitor::ReliabilityTrend reliabilityTrend =
        NetworkQualityMonitor::ReliabilityTrend::buildingTrend;
    std::optional<QDateTime> lastTestTime;

    static DiagnosticsReportInputs from(const WiFiManager& manager);
};
// The report's 24 lines, in order.
QStringList diagnosticsReportLines(const DiagnosticsReportInputs& inputs, const QDateTime& now);
// The lines joined by single line feeds.
QString diagnosticsReport(const WiFiManager& manager, const QDateTime& now);
QString reliabilityTrendText(NetworkQualityMonitor::ReliabilityTrend trend);

} // namespace report
