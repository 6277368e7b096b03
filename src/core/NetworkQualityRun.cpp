#include "core/NetworkQualityMonitor.h"
#include "core/Statistics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace {

enum class Presence { required, optional };

// Each reader leaves `out` absent for a missing or null optional key and returns false when the
// decoding as a whole must fail.
bool readNumber(const QJsonObject& object, const char* key, Presence presence, std::optional<double>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return presence == Presence::optional;
    if (!value.isDouble())
        return false;
    out = value.toDouble();
    return true;
}

bool readInteger(const QJsonObject& object, const char* key, std::optional<qint64>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // A fraction, or a number no 64-bit integer holds, is not an integer.
    if (std::trunc(number) != number || std::fabs(number) >= 9223372036854775808.0)
        return false;
    out = static_cast<qint64>(number);
    return true;
}

bool readText(const QJsonObject& object, const char* key, std::optional<QString>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readNumberList(const QJsonObject& object, const char* key, std::optional<QList<double>>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    QList<double> numbers;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isDouble())
            return false;
        numbers.append(element.toDouble());
    }
    out = std::move(numbers);
    return true;
}

} // namespace

QList<double> NetworkQualityResult::loadedLatencySamples() const {
    if (lud_foreign_h2_req_resp && !lud_foreign_h2_req_resp->isEmpty())
        return *lud_foreign_h2_req_resp;
    QList<double> samples = lud_foreign_dl_h2_req_resp.value_or(QList<double>{});
    samples.append(lud_foreign_ul_h2_req_resp.value_or(QList<double>{}));
    return samples;
}

std::optional<NetworkQualityResult> NetworkQualityResult::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    NetworkQualityResult result;
    std::optional<double> dl, ul, rpm;
    if (!readNumber(object, "dl_throughput", Presence::required, dl) ||
        !readNumber(object, "ul_throughput", Presence::required, ul) ||
        !readNumber(object, "responsiveness", Presence::required, rpm) ||
        !readInteger(object, "dl_flows", result.dl_flows) ||
        !readInteger(object, "ul_flows", result.ul_flows) ||
        !readText(object, "interface_name", result.interface_name) ||
        !readNumber(object, "base_rtt", Presence::optional, result.base_rtt) ||
        !readNumberList(object, "lud_foreign_h2_req_resp", result.lud_foreign_h2_req_resp) ||
        !readNumberList(object, "lud_foreign_dl_h2_req_resp", result.lud_foreign_dl_h2_req_resp) ||
        !readNumberList(object, "lud_foreign_ul_h2_req_resp", result.lud_foreign_ul_h2_req_resp))
        return std::nullopt;
    result.dl_throughput = *dl;
    result.ul_throughput = *ul;
    result.responsiveness = *rpm;
    return result;
}

QCoro::Task<NetworkQualityRunOutcome> NetworkQualityMonitor::runAppleNetworkQualityTest() {
    // Copies, so the run is independent of the monitor while it waits for the tool.
    const std::shared_ptr<platform::ToolRunner> tools = m_services.tools;
    const platform::ToolCommand command = m_services.pathTools->networkQualityTool();
    const platform::ToolResult run = co_await tools->run(command.path, command.arguments);
    if (!run.launched)
        co_return ToolLaunchError{run.launchError};
    if (!run.exitedNormally || run.exitStatus != 0)
        co_return SpeedTestError::processError;
    std::optional<NetworkQualityResult> result = NetworkQualityResult::decode(run.output);
    if (!result)
        co_return SpeedTestError::parseError;
    co_return *result;
}

SingleRunMetrics NetworkQualityMonitor::metricsFrom(const NetworkQualityResult& result) {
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

void NetworkQualityMonitor::applyAggregatedResults(const QList<SingleRunMetrics>& runs, qint64 trafficRuns,
                                                   qint64 expectedRuns) {
    using M = NetworkQualityMonitor;
    auto medianOf = [&](double SingleRunMetrics::*member) { return median(field(runs, member)).value_or(0); };

    publish(m_successfulRuns, static_cast<qint64>(runs.size()), &M::successfulRunsChanged);
    publish(m_trafficAffectedRuns, trafficRuns, &M::trafficAffectedRunsChanged);
    publish(m_downloadMbps, medianOf(&SingleRunMetrics::downloadMbps), &M::downloadMbpsChanged);
    publish(m_uploadMbps, medianOf(&SingleRunMetrics::uploadMbps), &M::uploadMbpsChanged);
    publish(m_responsiveness, roundToInteger(medianOf(&SingleRunMetrics::responsiveness)),
            &M::responsivenessChanged);
    publish(m_baseRTTMs, medianOf(&SingleRunMetrics::baseRTTMs), &M::baseRTTMsChanged);
    publish(m_loadedLatencyP50Ms, medianOf(&SingleRunMetrics::loadedP50Ms), &M::loadedLatencyP50MsChanged);
    publish(m_loadedLatencyP95Ms, medianOf(&SingleRunMetrics::loadedP95Ms), &M::loadedLatencyP95MsChanged);
    publish(m_loadedJitterMs, medianOf(&SingleRunMetrics::loadedJitterMs), &M::loadedJitterMsChanged);
    publish(m_latencyInflation, medianOf(&SingleRunMetrics::latencyInflation), &M::latencyInflationChanged);

    const double throughputCV = (coefficientOfVariation(field(runs, &SingleRunMetrics::downloadMbps)) +
                                 coefficientOfVariation(field(runs, &SingleRunMetrics::uploadMbps))) /
                                2.0;
    publish(m_throughputVariation, throughputCV, &M::throughputVariationChanged);
    publish(m_responsivenessVariation, coefficientOfVariation(field(runs, &SingleRunMetrics::responsiveness)),
            &M::responsivenessVariationChanged);
    publish(m_confidenceScore, calculateConfidenceScore(runs, expectedRuns, trafficRuns),
            &M::confidenceScoreChanged);
}

double NetworkQualityMonitor::calculateConfidenceScore(const QList<SingleRunMetrics>& runs,
                                                       qint64 plannedRuns, qint64 trafficRuns) const {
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

    const double loss = worstPacketLossPercent();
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
