/*
 * Turns the argument list into Options one flag at a time, and fails with a usage error
 * (ExitCode::Usage) at the first argument it cannot accept. It also renders the help text for the
 * same flags. A flag that takes a value reads the next argument through a small lambda. A numeric
 * value must pass a strict parser and a range check before it reaches Options.
 */
#include "Options.h"

#include <cmath>
#include <sstream>

namespace nq {

namespace {

// Accepts only text that std::stod reads to its end and that is finite. "2.5" passes, while "2.5s"
// fails because `used` stops at 's', and "inf" or "nan" fail on std::isfinite. Leading whitespace
// is consumed by stod and so is accepted.
bool parseDouble(const std::string& text, double& out) {
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        return used == text.size() && std::isfinite(out);
    } catch (...) {
        // std::stod throws invalid_argument for text with no number and out_of_range for values
        // such as "1e999"; both count as a parse failure.
        return false;
    }
}

Failure usage(std::string message) {
    return {ExitCode::Usage, std::move(message)};
}

} // namespace

Result<Options> parseOptions(const std::vector<std::string>& args, const std::string& defaultConfigUrl) {
    Options options;
    // Starts from the default so that -C only overrides it. A flag given twice keeps its last
    // value, because each occurrence simply assigns again.
    options.configUrl = defaultConfigUrl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves the shared index onto the value it takes, so the loop's own ++i then goes to the
        // argument after it. At the end of the list it reports failure without moving.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (arg == "-c") {
            options.json = true;
        } else if (arg == "-s" || arg == "--sequential") {
            options.sequential = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on after -h, so an unknown argument later in the list still fails with
            // a usage error.
            options.help = true;
        } else if (arg == "-C" || arg == "--config") {
            if (!value(v) || v.empty()) {
                return usage(arg + " needs a configuration URL");
            }
            options.configUrl = v;
        } else if (arg == "-M" || arg == "--max-runtime") {
            double seconds = 0;
            if (!value(v) || !parseDouble(v, seconds) || seconds < 2.0 || seconds > 600.0) {
                return usage(arg + " needs a number of seconds from 2 to 600");
            }
            options.maxRuntimeSeconds = seconds;
        } else if (arg == "--interval-ms") {
            double ms = 0;
            if (!value(v) || !parseDouble(v, ms) || ms < 50.0 || ms > 10000.0) {
                return usage(arg + " needs a number of milliseconds from 50 to 10000");
            }
            // The cast truncates toward zero, so "1500.9" becomes 1500 ms. The range check above
            // keeps the result between 50 and 10000.
            options.interval = std::chrono::milliseconds(static_cast<long>(ms));
        } else if (arg == "--ca-file") {
            if (!value(v) || v.empty()) {
                return usage(arg + " needs a file of PEM certificates");
            }
            options.extraCaFile = v;
        } else if (arg == "-I" || arg == "--interface") {
            if (!value(v) || v.empty()) {
                return usage(arg + " needs an interface name");
            }
            options.interface = v;
        } else {
            return usage("unknown argument \"" + arg + "\"");
        }
    }
    return options;
}

std::string usageText(const std::string& program, const std::string& defaultConfigUrl) {
    std::ostringstream out;
    out << "usage: " << program << " [-c] [-s] [-C URL] [-M SECONDS] [--ca-file FILE] [-I IFACE] [-v]\n"
        << "Measures download and upload capacity and responsiveness under working conditions\n"
        << "(draft-ietf-ippm-responsiveness) against a network-quality server.\n\n"
        << "  -c                 print one JSON object (computer-readable) instead of a summary\n"
        << "  -s, --sequential   measure download, then upload (default: both at once)\n"
        << "  -C, --config URL   server configuration URL (default " << defaultConfigUrl << ")\n"
        << "  -M, --max-runtime SECONDS\n"
        << "                     never run longer than this (default 20)\n"
        << "  --interval-ms MS   interval at which stability is re-evaluated (default 1000)\n"
        << "  --ca-file FILE     trust the PEM certificates in FILE besides the system store\n"
        << "  -I, --interface IFACE\n"
        << "                     use only this network interface\n"
        << "  -v, --verbose      report the algorithm's progress on standard error\n\n"
        << "Exit status: 0 success (a run the time limit cut short reports what it measured with\n"
        << "\"responsiveness_confidence\": \"low\"), 2 bad arguments, 3 configuration could not be\n"
        << "fetched or is invalid, 4 the measurement failed (connection, TLS or HTTP error, most\n"
        << "probes failing), 5 no responsiveness probe completed within the time limit.\n";
    return out.str();
}

} // namespace nq
