// An X11 window's WM_CLASS property, as another client set it.
#include "FuzzInput.h"
#include "platform/desktop/linux/LinuxWorkspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::linuxdesktop;
    if (const auto windowClass = parseWindowClass(fuzz::bytes(data, size)))
        (void)applicationIdentifierForWindowClass(*windowClass);
    return 0;
}
