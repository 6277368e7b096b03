// The preferred-network list printed by networksetup.
#include "FuzzInput.h"
#include "platform/NetworksetupPreferredNetworks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)platform::NetworksetupPreferredNetworks::parse(fuzz::bytes(data, size));
    return 0;
}
