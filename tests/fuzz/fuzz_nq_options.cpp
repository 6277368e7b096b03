// The network-quality tool's command line: the input's NUL-separated words, as they reach main().
#include "Options.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    (void)nq::parseOptions(args, "https://127.0.0.1/config");
    return 0;
}
