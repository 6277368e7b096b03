/*
 * Starts child programs with fork and execv, their output on pipes. runProcess reads standard
 * output and error through poll until both pipes close or a deadline passes, then reaps the child.
 * BackgroundProcess keeps its child running with only standard output piped, hands out whole lines
 * from a buffer, and stops the child with SIGTERM, then SIGKILL, in its destructor.
 */
#include "Subprocess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nqtest {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The pointers borrow the strings' storage, so `argv` must outlive their use; the trailing null is
// the terminator execv needs.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) {
        out.push_back(const_cast<char*>(a.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// A child ended by a signal, such as the SIGKILL of a timeout, gives -1.
int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                         std::size_t addressSpace) {
    ProcessResult result;
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; the dup2 copies on descriptors 1
    // and 2 lose the flag, so only those survive execv.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    const auto start = SteadyClock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Standard input comes from /dev/null, so the child never waits on the test's own input.
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (addressSpace != 0) {
            const rlimit limit{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        auto args = argvOf(argv);
        execv(args[0], args.data());
        // A failed execv shows up as exit code 127.
        _exit(127);
    }
    // The parent drops its write ends; otherwise the read ends would never see end of file once
    // the child exits.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    result.started = true;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // The deadline counts from before the fork, so the timeout covers the whole run.
    const auto deadline = start + timeout;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        // After SIGKILL the loop stops; the waitpid below reaps the child and exitCode becomes -1.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // EINTR just goes round the loop again with the time that is left.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so a closed pipe gives read 0; a negative fd is
            // then skipped by poll.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = exitCodeOf(status);
    result.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        auto args = argvOf(argv);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    outFd_ = out[0];
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // 100 tries 50 ms apart: about 5 s before SIGKILL.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(50 * 1000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
}

bool BackgroundProcess::readLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (outFd_ < 0 || left.count() <= 0) {
            return false;
        }
        pollfd fd{outFd_, POLLIN, 0};
        // A poll timeout or interruption loops back, and the deadline check then ends the wait.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(outFd_, buf, sizeof buf);
        // On end of output or a read error, any partial line stays in buffer_.
        if (n <= 0) {
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace nqtest
