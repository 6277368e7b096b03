#pragma once

#include "platform/desktop/Desktop.h"

#include <functional>
#include <vector>

namespace platform {

// Records what the application was asked to do.
class SimApplication final : public Application {
public:
    struct AboutPanel {
        QString applicationName;
        QString applicationVersion;
        QString version;
    };
    void activateIgnoringOtherApps() override;
    void showAboutPanel(const QString& applicationName, const QString& applicationVersion,
                        const QString& version) override;
    void terminate() override;

    int activations = 0;
    int terminations = 0;
    std::vector<AboutPanel> aboutPanels;
    // What the event loop would do on quitting (run the will-terminate hook, say).
    std::function<void()> onTerminate;
};

} // namespace platform
