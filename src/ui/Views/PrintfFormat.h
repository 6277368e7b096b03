#pragma once

#include <QString>

#include <cstdio>

namespace ui {

// One number through C printf: an exact tie rounds to even ("%.1f" of 0.25 gives "0.2"), where
// QString::asprintf would round it up.
inline QString printfFormat(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

} // namespace ui
