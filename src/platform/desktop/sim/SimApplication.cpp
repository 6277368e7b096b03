#include "platform/desktop/sim/SimApplication.h"

namespace platform {

void SimApplication::activateIgnoringOtherApps() {
    ++activations;
}

void SimApplication::showAboutPanel(const QString& applicationName, const QString& applicationVersion,
                                    const QString& version) {
    aboutPanels.push_back({applicationName, applicationVersion, version});
}

void SimApplication::terminate() {
    ++terminations;
    if (onTerminate)
        onTerminate();
}

} // namespace platform
