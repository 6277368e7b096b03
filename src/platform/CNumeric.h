#pragma once

#include <QString>

namespace platform {

// Numbers as text in the C library's own "C" format, whatever locale the process runs under: once
// the application object starts, printf and strtod follow the user's LC_NUMERIC (a German locale
// writes and reads "0,5"), which logs, reports, identities and stored settings must not.

// One number through printf ("%.1f" and the like): an exact tie rounds to even.
QString formatCNumber(const char* format, double value);
// strtod: the number at the start of the text; *end points past it (at text when there is none).
double parseCNumber(const char* text, char** end);

} // namespace platform
