#include "platform/desktop/linux/LinuxDesktopPieces.h"

// Placeholder until the Linux Pasteboard lands.
namespace platform::linuxdesktop {
std::shared_ptr<Pasteboard> makePasteboard() {
    return nullptr;
}
} // namespace platform::linuxdesktop
