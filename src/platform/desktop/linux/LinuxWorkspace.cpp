#include "platform/desktop/linux/LinuxDesktopPieces.h"

// Placeholder until the Linux Workspace lands.
namespace platform::linuxdesktop {
std::shared_ptr<Workspace> makeWorkspace() {
    return nullptr;
}
} // namespace platform::linuxdesktop
