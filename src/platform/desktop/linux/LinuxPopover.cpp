#include "platform/desktop/linux/LinuxDesktopPieces.h"

// Placeholder until the Linux Popover lands.
namespace platform::linuxdesktop {
std::unique_ptr<Popover> makePopover() {
    return nullptr;
}
} // namespace platform::linuxdesktop
