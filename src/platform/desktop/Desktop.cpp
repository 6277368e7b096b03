#include "platform/desktop/Desktop.h"

#include <QtGlobal>

namespace platform {

namespace {
Desktop& installedDesktop() {
    static Desktop desktop;
    return desktop;
}
} // namespace

void installDesktop(Desktop desktop) {
    installedDesktop() = std::move(desktop);
}

const Desktop& currentDesktop() {
    return installedDesktop();
}

} // namespace platform
