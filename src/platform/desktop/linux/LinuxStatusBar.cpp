#include "platform/desktop/linux/LinuxDesktopPieces.h"

// Placeholder until the Linux StatusBar lands.
namespace platform::linuxdesktop {
std::shared_ptr<StatusBar> makeStatusBar() {
    return nullptr;
}
} // namespace platform::linuxdesktop
