#pragma once

// The quality engine's decoding rules for the tool's result, applied to the tool's output: required
// keys present and non-null numbers, optional keys absent, null or of their type (integers for the
// flow counts, text for the interface, lists of numbers for the latency samples). The quality
// engine's own decoder replaces this check once it exists; until then this one catches a fault in
// what the tool prints.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nqtest {

// Each violation as one line; empty when the object decodes.
std::vector<std::string> decodeErrors(const nlohmann::json& value);

// The keys the tool prints besides the required ones; every one must be present.
std::vector<std::string> missingIssueKeys(const nlohmann::json& value);

} // namespace nqtest
