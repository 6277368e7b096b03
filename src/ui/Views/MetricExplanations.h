#pragma once

#include <QString>
#include <optional>

// What each breakdown figure means, shown in its row's info popover.
namespace explanations {

struct MetricInfo {
    QString title;
    QString explanation;
    bool operator==(const MetricInfo&) const = default;
};
// The explanation for a breakdown row, by its exact title; none for any other text.
std::optional<MetricInfo> metricInfo(const QString& rowTitle);

} // namespace explanations
