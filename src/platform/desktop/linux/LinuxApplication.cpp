#include "platform/desktop/linux/LinuxDesktopPieces.h"

// Placeholder until the Linux Application lands.
namespace platform::linuxdesktop {
std::shared_ptr<Application> makeApplication() {
    return nullptr;
}
} // namespace platform::linuxdesktop
