#pragma once

#include <QString>

// Turns a display text into a short machine token for analytics: trimmed, lower-cased, spaces and
// every character outside [a-z0-9_.-] replaced by "_" (one per user-perceived character), at most 64
// characters.
QString analyticsToken(const QString& text);

// A measurement as events carry it: two decimals, halves rounded away from zero.
double roundedToTwoDecimals(double value);
