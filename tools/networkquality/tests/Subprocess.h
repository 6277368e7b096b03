#pragma once

// Runs a program with separate pipes for standard output and error, as the application's tool
// runner does, and waits for it with a watchdog.

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nqtest {

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 when it ended through a signal
    std::string out;
    std::string err;
    double seconds = 0.0;
};

// `addressSpace` (bytes) limits the child's address space (RLIMIT_AS) when not 0.
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                         std::size_t addressSpace = 0);

// A process that runs in the background while the tests use it; its standard output is read line
// by line, its standard error goes to the test's.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess(); // SIGTERM, then waits (SIGKILL after 5 s)
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The next line of its output; false on end of output or after `timeout`.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string buffer_;
};

} // namespace nqtest
