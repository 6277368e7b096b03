#include "platform/desktop/linux/LinuxDesktopPieces.h"

// Placeholder until the Linux SoftwareUpdater lands.
namespace platform::linuxdesktop {
std::unique_ptr<SoftwareUpdater> makeSoftwareUpdater() {
    return nullptr;
}
} // namespace platform::linuxdesktop
