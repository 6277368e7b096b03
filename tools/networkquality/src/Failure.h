#pragma once

// How the tool's calls report failure: a platform::Result holding the value or a Failure, which
// carries the exit status and the one-line reason main() prints. Nothing is thrown.

#include "platform/Result.h"

#include <string>

namespace nq {

enum class ExitCode : int {
    Success = 0,
    Usage = 2,
    Configuration = 3,
    Measurement = 4,
    // The time limit came before a single responsiveness figure (no probe completed, or the idle
    // latency took all the time). A limit reached after that is a result of low confidence.
    NothingMeasured = 5,
};

struct Failure {
    ExitCode code = ExitCode::Measurement;
    std::string message;
};

template <typename T = void> using Result = platform::Result<T, Failure>;

} // namespace nq
