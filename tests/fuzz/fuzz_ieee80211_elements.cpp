// The information elements of a beacon or probe response.
#include "FuzzInput.h"
#include "platform/linux/Ieee80211Elements.h"

using namespace platform::ieee80211;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<Element> elements = parseElements(fuzz::view(data, size));
    if (const auto ssid = ssidBytes(elements))
        (void)networkName(*ssid);
    const SecuritySuites suites = securitySuites(elements);
    (void)securityCodes(suites, true);
    (void)securityCodes(suites, false);
    (void)channelWidthCode(elements, false);
    (void)channelWidthCode(elements, true);
    return 0;
}
