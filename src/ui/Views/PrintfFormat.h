#pragma once

#include "platform/CNumeric.h"

#include <QString>

namespace ui {

// One number through C printf under the "C" locale, whatever the user's: an exact tie rounds to even
// ("%.1f" of 0.25 gives "0.2"), where QString::asprintf would round it up.
inline QString printfFormat(const char* format, double value) {
    return platform::formatCNumber(format, value);
}

} // namespace ui
