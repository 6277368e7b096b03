#include "core/ReliabilityScore.h"

#include "core/Models/Network.h"

#include <algorithm>
#include <cmath>

namespace reliability {

using Issue = NetworkQualityMonitor::ConnectionIssue;
using Workload = NetworkQualityMonitor::WorkloadState;
using Captive = NetworkQualityMonitor::CaptivePortalStatus;

double rpmReliabilityScore(const Figures& in) {
    const qint64 r = in.responsiveness;
    if (r >= 1000)
        return 100;
    if (r >= 500)
        return 70 + static_cast<double>(r - 500) / 500 * 30;
    if (r >= 200)
        return 40 + static_cast<double>(r - 200) / 300 * 30;
    return std::max(0.0, static_cast<double>(r) / 200 * 40);
}

double loadedLatencyReliabilityScore(const Figures& in) {
    const double p = in.loadedLatencyP95Ms;
    if (!(p > 0))
        return 50;
    if (p < 90)
        return 100;
    if (p < 150)
        return 85;
    if (p < 250)
        return 65;
    if (p < 400)
        return 45;
    return 20;
}

double jitterReliabilityScore(const Figures& in) {
    const double j = in.loadedJitterMs;
    double jitter = 20;
    if (j <= 0)
        jitter = 50;
    else if (j < 12)
        jitter = 100;
    else if (j < 22)
        jitter = 85;
    else if (j < 35)
        jitter = 65;
    else if (j < 50)
        jitter = 45;

    const double i = in.latencyInflation;
    double inflation = 20;
    if (i < 2.5)
        inflation = 100;
    else if (i < 4)
        inflation = 85;
    else if (i < 6)
        inflation = 65;
    else if (i < 10)
        inflation = 45;
    return std::min(jitter, inflation);
}

double packetLossReliabilityScore(const Figures& in) {
    if (!in.gatewayPacketLossPercent && !in.internetPacketLossPercent)
        return 100;
    const double l = in.worstPacketLossPercent();
    if (l < 0.2)
        return 100;
    if (l < 0.7)
        return 85;
    if (l < 1.5)
        return 65;
    if (l < 3.0)
        return 42;
    return 18;
}

double pathIssueReliabilityScore(const Figures& in) {
    switch (connectionIssue(in)) {
    case Issue::none:
        return 95;
    case Issue::wifiProblem:
        return 55;
    case Issue::ispProblem:
        return 50;
    case Issue::bothProblems:
        return 25;
    }
    return 95;
}

double dnsReliabilityScore(const Figures& in) {
    if (!in.dnsLookupMs)
        return 75;
    const double d = *in.dnsLookupMs;
    if (d < 35)
        return 100;
    if (d < 80)
        return 82;
    if (d < 160)
        return 58;
    return 35;
}

double consistencyReliabilityScore(const Figures& in) {
    const double raw = 100 + ((in.throughputVariation + in.responsivenessVariation) * -0.5) * 220;
    return raw < 100 ? std::max(raw, 20.0) : 100;
}

double everydayUsabilityScoreFloor(const Figures& in) {
    const double loss = in.worstPacketLossPercent();
    if (in.hasActiveTunnel || loss >= 15)
        return 0;
    if (in.downloadMbps >= 50 && in.uploadMbps >= 10 && in.responsiveness >= 100)
        return loss < 5 ? 55 : 50;
    if (in.downloadMbps >= 25 && in.uploadMbps >= 5 && in.responsiveness >= 60)
        return loss < 5 ? 48 : 44;
    return 0;
}

double workloadReliabilityScore(const Inputs& in) {
    auto cap = [&](double lowered, double inflationLimit, double p95Limit, double otherwise) {
        return (in.figures.latencyInflation >= inflationLimit || in.figures.loadedLatencyP95Ms >= p95Limit)
                   ? lowered
                   : otherwise;
    };
    switch (workloadState(in)) {
    case Workload::quiet:
        return 100;
    case Workload::busy:
        return cap(72, 5, 240, 92);
    case Workload::vpn:
        return cap(68, 5, 260, 90);
    case Workload::vpnBusy:
        return cap(58, 4, 220, 82);
    }
    return 100;
}

double wifiRadioReliabilityScore(const Inputs& in) {
    if (!in.wifiSignalSnapshot)
        return 100;
    const int rssi = in.wifiSignalSnapshot->rssi;
    // Without a noise figure only the signal caps the radio; without a signal figure nothing does.
    const std::optional<int> measuredSnr = Network::signalToNoiseDb(rssi, in.wifiSignalSnapshot->noise);
    const int snr = measuredSnr.value_or(0);
    double snrScore = 28;
    if (!measuredSnr)
        snrScore = 100;
    else if (snr >= 40)
        snrScore = 100;
    else if (snr >= 30)
        snrScore = 94;
    else if (snr >= 25)
        snrScore = 86;
    else if (snr >= 18)
        snrScore = 68;
    else if (snr >= 12)
        snrScore = 48;
    double rssiScore = 38;
    if (!Network::isSignalMeasured(rssi) || rssi > -56)
        rssiScore = 100;
    else if (rssi > -66)
        rssiScore = 92;
    else if (rssi > -73)
        rssiScore = 78;
    else if (rssi >= -80)
        rssiScore = 58;
    return std::min(snrScore, rssiScore);
}

double captivePortalReliabilityCap(const Figures& in) {
    static constexpr double caps[] = {100, 100, 18, 35}; // unknown, clear, detected, unreachable
    return caps[static_cast<int>(in.captivePortalStatus)];
}

double weightedReliabilitySum(const Figures& in) {
    // Left to right in this order; the last digits of the score depend on it.
    return rpmReliabilityScore(in) * 0.22 + loadedLatencyReliabilityScore(in) * 0.30 +
           jitterReliabilityScore(in) * 0.16 + packetLossReliabilityScore(in) * 0.14 +
           pathIssueReliabilityScore(in) * 0.08 + dnsReliabilityScore(in) * 0.05 +
           consistencyReliabilityScore(in) * 0.05;
}

double reliabilityScore(const Inputs& in) {
    double score = weightedReliabilitySum(in.figures);
    const double floor = everydayUsabilityScoreFloor(in.figures);
    if (score <= floor)
        score = floor;
    for (double cap : {workloadReliabilityScore(in), wifiRadioReliabilityScore(in),
                       captivePortalReliabilityCap(in.figures)})
        if (cap < score)
            score = cap;
    return score;
}

Issue connectionIssue(const Figures& in) {
    if (!in.gatewayLatencyMs || !in.internetLatencyMs)
        return Issue::none;
    const bool routerUnstable = *in.gatewayLatencyMs > 50 || in.gatewayPacketLossPercent.value_or(0) > 2;
    const bool internetUnstable = *in.internetLatencyMs > 100 || in.responsiveness < 500 ||
                                  in.internetPacketLossPercent.value_or(0) > 2 || in.latencyInflation > 6;
    if (routerUnstable && internetUnstable)
        return Issue::bothProblems;
    if (routerUnstable)
        return Issue::wifiProblem;
    if (internetUnstable)
        return Issue::ispProblem;
    return Issue::none;
}

Workload workloadState(const Inputs& in) {
    const bool busy = in.sustainedDownloadMbps >= 8.0 || in.sustainedUploadMbps >= 2.5;
    if (in.figures.hasActiveTunnel && busy)
        return Workload::vpnBusy;
    if (in.figures.hasActiveTunnel)
        return Workload::vpn;
    if (busy)
        return Workload::busy;
    return Workload::quiet;
}

QString reliabilityLabel(double score) {
    const double s = score / 10;
    if (s >= 8.5)
        return QStringLiteral("Very stable");
    if (s >= 7)
        return QStringLiteral("Stable");
    if (s >= 5.5)
        return QStringLiteral("Mixed");
    return QStringLiteral("Unstable");
}

} // namespace reliability

NetworkQualityMonitor::ScoreInputs NetworkQualityMonitor::scoreInputs() const {
    return {m_figures, m_sustainedDownloadMbps, m_sustainedUploadMbps, m_wifiSignalSnapshot};
}

double NetworkQualityMonitor::reliabilityScore() const {
    return reliability::reliabilityScore(scoreInputs());
}

QString NetworkQualityMonitor::reliabilityLabel() const {
    return reliability::reliabilityLabel(reliabilityScore());
}

NetworkQualityMonitor::ConnectionIssue NetworkQualityMonitor::connectionIssue() const {
    return reliability::connectionIssue(m_figures);
}

NetworkQualityMonitor::WorkloadState NetworkQualityMonitor::workloadState() const {
    return reliability::workloadState(scoreInputs());
}

NetworkQualityMonitor::ReliabilityTrend NetworkQualityMonitor::reliabilityTrend(double window) const {
    const QDateTime cutoff =
        m_services.clock->now().addMSecs(-static_cast<qint64>(std::llround(window * 1000)));
    const ReliabilitySample* first = nullptr;
    const ReliabilitySample* last = nullptr;
    for (const ReliabilitySample& sample : m_reliabilityHistory) {
        if (sample.timestamp < cutoff)
            continue;
        if (!first)
            first = &sample;
        last = &sample;
    }
    if (!first || first == last)
        return ReliabilityTrend::buildingTrend;
    const double d = last->scoreOutOfTen - first->scoreOutOfTen;
    if (std::fabs(d) < 0.35)
        return ReliabilityTrend::stable;
    return d > 0 ? ReliabilityTrend::improving : ReliabilityTrend::worsening;
}
