#pragma once

// Command line of corvane-networkquality. The flags follow the platform tool where it has one
// (-c, -C, -s, -M, -I, -v) so the application starts both the same way.

#include "Failure.h"

#include <chrono>
#include <string>
#include <vector>

namespace nq {

struct Options {
    bool json = false;                        // -c: one JSON object on standard output
    std::string configUrl;                    // -C URL: configuration to use instead of the built-in default
    bool sequential = false;                  // -s: download, then upload (default: both at once)
    double maxRuntimeSeconds = 20.0;          // -M: hard limit for the whole run
    std::chrono::milliseconds interval{1000}; // --interval-ms: the draft's ID
    std::string extraCaFile;                  // --ca-file: trusted in addition to the system store
    std::string interface;                    // -I: bind every connection to this interface
    bool verbose = false;                     // -v: progress of the algorithm on standard error
    bool help = false;
};

// Fails with a usage error naming the argument at fault.
Result<Options> parseOptions(const std::vector<std::string>& args, const std::string& defaultConfigUrl);

std::string usageText(const std::string& program, const std::string& defaultConfigUrl);

} // namespace nq
