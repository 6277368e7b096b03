#pragma once

#include "core/NetworkQualityMonitor.h"

// One run's figures and the folding of a check's runs into its result, as pure functions. The
// monitor's own members call these with its current state and publish what they return.
namespace aggregation {

SingleRunMetrics metricsFrom(const NetworkQualityResult& result);

// The result figures of a check's runs: the medians, the variation and the confidence; the path
// figures stay absent. `worstPacketLossPercent` is the loss the confidence counts.
NetworkQualityMonitor::CheckFigures aggregatedFigures(const QList<SingleRunMetrics>& runs, qint64 trafficRuns,
                                                      qint64 expectedRuns, double worstPacketLossPercent);

// 0 to 100; 0 for a plan of no runs.
double calculateConfidenceScore(const QList<SingleRunMetrics>& runs, qint64 plannedRuns, qint64 trafficRuns,
                                double worstPacketLossPercent);

} // namespace aggregation
