// The kernel's answer to a route lookup (rtnetlink RTM_NEWROUTE or NLMSG_ERROR), as a socket read
// delivers it.
#include "FuzzInput.h"
#include "platform/linux/RouteLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sequence 1, as the seeds carry; the fuzzer learns other numbers from the comparison.
    (void)platform::rtnetlink::parseRouteReply(fuzz::view(data, size), 1);
    return 0;
}
