#include "platform/desktop/sim/SimPasteboard.h"

namespace platform {

void SimPasteboard::clearContents() {
    contents.reset();
    operations << QStringLiteral("clear");
}

void SimPasteboard::setString(const QString& text) {
    contents = text;
    operations << QStringLiteral("set:") + text;
}

} // namespace platform
