// The default gateway from netstat -rn. Tool output reaches the parser as the app decodes it.
#include "FuzzInput.h"
#include "platform/BsdToolParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto text = platform::decodeToolOutput(fuzz::bytes(data, size)))
        (void)platform::parseNetstatDefaultGateway(*text);
    return 0;
}
