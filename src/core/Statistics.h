#pragma once

#include <QList>
#include <optional>

// The quality engine's statistics. None of them interpolates or fails on odd input: an empty list
// gives an absent value (or 0 for the variation).

// The element at the nearest rank: sorted ascending, index = round(p x (count - 1)) with halves away
// from zero; p is clamped to 0...1.
std::optional<double> percentile(const QList<double>& values, double p);

// The middle element, or the mean of the two middle elements of an even count.
std::optional<double> median(const QList<double>& values);

// Population standard deviation divided by the mean; 0 for fewer than two values or a mean that is
// not above 0.
double coefficientOfVariation(const QList<double>& values);
