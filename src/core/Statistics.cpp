#include "core/Statistics.h"

#include <algorithm>
#include <cmath>

std::optional<double> percentile(const QList<double>& values, double p) {
    if (values.isEmpty())
        return std::nullopt;
    QList<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double clamped = std::clamp(p, 0.0, 1.0);
    const auto index = static_cast<qsizetype>(std::round(clamped * static_cast<double>(sorted.size() - 1)));
    return sorted.at(index);
}

std::optional<double> median(const QList<double>& values) {
    if (values.isEmpty())
        return std::nullopt;
    QList<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const qsizetype mid = sorted.size() / 2;
    if (sorted.size() % 2 == 1)
        return sorted.at(mid);
    return (sorted.at(mid - 1) + sorted.at(mid)) / 2.0;
}

double coefficientOfVariation(const QList<double>& values) {
    if (values.size() < 2)
        return 0;
    double sum = 0;
    for (double v : values)
        sum += v;
    const double count = static_cast<double>(values.size());
    const double mean = sum / count;
    if (!(mean > 0))
        return 0;
    double squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / count) / mean;
}
