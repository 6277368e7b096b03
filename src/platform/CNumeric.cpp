/*
 * Formats and parses doubles with one process-wide "C" locale object, switching only the calling
 * thread's locale around printf and using strtod_l for reading.
 */
#include "platform/CNumeric.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace platform {

namespace {

locale_t cLocale() {
    // Created once, with thread-safe static initialisation, and never freed.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

} // namespace

QString formatCNumber(const char* format, double value) {
    // Output longer than 63 characters is truncated by snprintf.
    char buffer[64];
    // uselocale changes the calling thread only.
    const locale_t previous = uselocale(cLocale());
    std::snprintf(buffer, sizeof buffer, format, value);
    // Restores the thread's earlier locale so later formatting on this thread is unaffected.
    uselocale(previous);
    return QString::fromLatin1(buffer);
}

double parseCNumber(const char* text, char** end) {
    return strtod_l(text, end, cLocale());
}

} // namespace platform
