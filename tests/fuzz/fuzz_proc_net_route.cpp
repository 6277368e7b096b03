// The kernel's IPv4 routing table as /proc/net/route prints it.
#include "FuzzInput.h"
#include "platform/linux/LinuxToolParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto table = platform::decodeToolOutput(fuzz::bytes(data, size))) {
        (void)platform::parseProcNetRouteDefaultGateway(*table);
        (void)platform::parseProcNetRouteDefaultInterface(*table);
    }
    return 0;
}
