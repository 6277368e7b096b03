#include "ui/Services/SettingsWindowCoordinator.h"

// Placeholder until the settings window lands.
SettingsWindowCoordinator& SettingsWindowCoordinator::shared() {
    static SettingsWindowCoordinator coordinator;
    return coordinator;
}

void SettingsWindowCoordinator::show() {}
