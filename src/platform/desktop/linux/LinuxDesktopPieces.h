#pragma once

#include "platform/desktop/Desktop.h"

#include <functional>

namespace platform::linuxdesktop {

std::shared_ptr<Workspace> makeWorkspace();
std::shared_ptr<Pasteboard> makePasteboard();
std::shared_ptr<Application> makeApplication();
std::shared_ptr<StatusBar> makeStatusBar();
std::unique_ptr<Popover> makePopover();
// Whether a compositing manager runs on the X display (so transparent pixels show what lies behind).
bool compositorRunning();
// The popover, asking `composited` before each opening whether a compositor runs.
std::unique_ptr<Popover> makePopover(std::function<bool()> composited);
std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater();

} // namespace platform::linuxdesktop
