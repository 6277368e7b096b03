#include "core/RunAggregation.h"

#include "core/Statistics.h"

#include <algorithm>
#include <cmath>

namespace aggregation {

namespace {

QList<double> field(const QList<SingleRunMetrics>& runs, double SingleRunMetrics::*member) {
    QList<double> values;
    values.reserve(runs.size());
    for (const SingleRunMetrics& run : runs)
        values.append(run.*member);
    return values;
}

// Halves away from zero; a figure beyond the integer range is held at its edge instead of overflowing.
qint64 roundToInteger(double value) {
    constexpr double limit = 9.2e18;
    return static_cast<qint64>(std::round(std::clamp(value, -limit, limit)));
}

} // namespace

SingleRunMetrics metricsFrom(const NetworkQualityResult& result) {
    const QList<double> samples = result.loadedLatencySamples();
    SingleRunMetrics m;
    m.baseRTTMs = result.base_rtt.value_or(0);
    m.loadedP50Ms = percentile(samples, 0.5).value_or(0);
    m.loadedP95Ms = percentile(samples, 0.95).value_or(0);
    const double jitter = m.loadedP95Ms - m.loadedP50Ms;
    m.loadedJitterMs = jitter >= 0 ? jitter : 0;
    m.downloadMbps = result.dl_throughput / 1'000'000.0;
    m.uploadMbps = result.ul_throughput / 1'000'000.0;
    m.responsiveness = result.responsiveness;
    m.latencyInflation = (m.loadedP95Ms > 0 && m.baseRTTMs > 0) ? m.loadedP95Ms / m.baseRTTMs : 0;
    return m;
}

NetworkQualityMonitor::CheckFigures aggregatedFigures(const QList<SingleRunMetrics>& runs, qint64 trafficRuns,
                                                      qint64 expectedRuns, double worstPacketLossPercent) {
    auto medianOf = [&](double SingleRunMetrics::*member) { return median(field(runs, member)).value_or(0); };

    NetworkQualityMonitor::CheckFigures f;
    f.downloadMbps = medianOf(&SingleRunMetrics::downloadMbps);
    f.uploadMbps = medianOf(&SingleRunMetrics::uploadMbps);
    f.responsiveness = roundToInteger(medianOf(&SingleRunMetrics::responsiveness));
    f.baseRTTMs = medianOf(&SingleRunMetrics::baseRTTMs);
    f.loadedLatencyP50Ms = medianOf(&SingleRunMetrics::loadedP50Ms);
    f.loadedLatencyP95Ms = medianOf(&SingleRunMetrics::loadedP95Ms);
    f.loadedJitterMs = medianOf(&SingleRunMetrics::loadedJitterMs);
    f.latencyInflation = medianOf(&SingleRunMetrics::latencyInflation);
    f.throughputVariation = (coefficientOfVariation(field(runs, &SingleRunMetrics::downloadMbps)) +
                             coefficientOfVariation(field(runs, &SingleRunMetrics::uploadMbps))) /
                            2.0;
    f.responsivenessVariation = coefficientOfVariation(field(runs, &SingleRunMetrics::responsiveness));
    f.confidenceScore = calculateConfidenceScore(runs, expectedRuns, trafficRuns, worstPacketLossPercent);
    return f;
}

double calculateConfidenceScore(const QList<SingleRunMetrics>& runs, qint64 plannedRuns, qint64 trafficRuns,
                                double worstPacketLossPercent) {
    if (plannedRuns < 1)
        return 0;
    const double planned = static_cast<double>(plannedRuns);
    const double completion = (static_cast<double>(runs.size()) / planned) * 100 * 0.35;

    const double variation = coefficientOfVariation(field(runs, &SingleRunMetrics::downloadMbps)) +
                             coefficientOfVariation(field(runs, &SingleRunMetrics::uploadMbps)) +
                             coefficientOfVariation(field(runs, &SingleRunMetrics::responsiveness));
    const double consistencyRaw = 100 - 220 * variation / 3;
    const double consistency = consistencyRaw < 100 ? std::max(consistencyRaw, 5.0) * 0.3 : 30;

    const double trafficRaw = 100 - 45 * (static_cast<double>(trafficRuns) / planned);
    const double traffic = trafficRaw < 100 ? std::max(trafficRaw, 40.0) * 0.2 : 20;

    const double loss = worstPacketLossPercent;
    double lossPart = 4.5;
    if (loss < 0.5)
        lossPart = 15;
    else if (loss < 1.0)
        lossPart = 13.5;
    else if (loss < 2.0)
        lossPart = 11.25;
    else if (loss < 5.0)
        lossPart = 8.25;

    double sum = completion + consistency + traffic + lossPart;
    if (runs.size() == 1)
        sum *= 0.86;
    return sum;
}

} // namespace aggregation
