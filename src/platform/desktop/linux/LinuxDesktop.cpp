/*
 * Assembles the Linux Desktop: the workspace, pasteboard, application and status bar are made here
 * once, while popovers and software updaters are made by stored lambdas on each call.
 */
#include "platform/desktop/linux/LinuxDesktopPieces.h"

namespace platform {

Desktop makeLinuxDesktop() {
    Desktop desktop;
    desktop.workspace = linuxdesktop::makeWorkspace();
    desktop.pasteboard = linuxdesktop::makePasteboard();
    desktop.application = linuxdesktop::makeApplication();
    desktop.statusBar = linuxdesktop::makeStatusBar();
    desktop.makePopover = [] { return linuxdesktop::makePopover(); };
    desktop.makeSoftwareUpdater = [] { return linuxdesktop::makeSoftwareUpdater(); };
    return desktop;
}

} // namespace platform
