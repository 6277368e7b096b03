#pragma once

#include "platform/desktop/Desktop.h"

namespace platform::linuxdesktop {

std::shared_ptr<Workspace> makeWorkspace();
std::shared_ptr<Pasteboard> makePasteboard();
std::shared_ptr<Application> makeApplication();
std::shared_ptr<StatusBar> makeStatusBar();
std::unique_ptr<Popover> makePopover();
std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater();

} // namespace platform::linuxdesktop
