// The network-quality tool's server configuration, as a server answers it.
#include "ServerConfig.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)nq::parseServerConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
