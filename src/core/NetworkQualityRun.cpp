#include "core/NetworkQualityMonitor.h"
#include "core/RunAggregation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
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
    return aggregation::metricsFrom(result);
}

void NetworkQualityMonitor::applyAggregatedResults(const QList<SingleRunMetrics>& runs, qint64 trafficRuns,
                                                   qint64 expectedRuns) {
    using M = NetworkQualityMonitor;
    const CheckFigures figures =
        aggregation::aggregatedFigures(runs, trafficRuns, expectedRuns, m_figures.worstPacketLossPercent());
    publish(m_successfulRuns, static_cast<qint64>(runs.size()), &M::successfulRunsChanged);
    publish(m_trafficAffectedRuns, trafficRuns, &M::trafficAffectedRunsChanged);
    publishMeasuredFigures(figures);
    publishVariationAndConfidence(figures);
}

double NetworkQualityMonitor::calculateConfidenceScore(const QList<SingleRunMetrics>& runs,
                                                       qint64 plannedRuns, qint64 trafficRuns) const {
    return aggregation::calculateConfidenceScore(runs, plannedRuns, trafficRuns,
                                                 m_figures.worstPacketLossPercent());
}
