// corvane-nq-sink: an HTTP/1.1 endpoint (libmicrohttpd) that reads and discards request bodies of
// any length, chunked or not, and counts their bytes.
//
//   corvane-nq-sink [--listen ADDRESS] [--port PORT] [--port-file FILE] [--lifetime SECONDS]
//
// POST or PUT to any path: the body is read to its end and discarded; the answer (200) names the
// byte count. GET /varying: an endless body whose rate keeps changing (from 32 KB/s, doubling every
// 2 s per request), a link on which goodput never settles. GET /stats:
// {"bytes_received":N,"uploads_started":N,"uploads_completed":N, "uploads_aborted":N} as JSON. Port 0 (the
// default) lets the kernel pick a free port; the port in use is written to FILE and to standard output.
// SIGTERM, SIGINT or the lifetime ends it.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<unsigned long long> bytesReceived{0};
std::atomic<unsigned long long> uploadsStarted{0};
std::atomic<unsigned long long> uploadsCompleted{0};
std::atomic<unsigned long long> uploadsAborted{0};

struct Request {
    bool upload = false;
    unsigned long long bytes = 0;
};

using SteadyClock = std::chrono::steady_clock;

// /varying starts at 32 KB/s and doubles every 2 s (for at most 30 s), per request. Consecutive
// intervals of 0.2 s or more differ by 7 % or more, and so do moving averages over them, above the 5 %
// within which the tool calls goodput stable. A periodic schedule would not do: on a loaded machine
// the tool's intervals stretch towards its period, and averages over whole periods are equal.
constexpr double kVaryingLow = 32.0 * 1024.0;
constexpr double kVaryingDoublingSeconds = 2.0;
constexpr double kVaryingGrowthSeconds = 30.0;

double varyingRateAt(double seconds) {
    return kVaryingLow * std::exp2(std::min(seconds, kVaryingGrowthSeconds) / kVaryingDoublingSeconds);
}

// Bytes the schedule has carried `seconds` after the body started: pacing by this integral, not by
// sleeping a chunk's worth at the current rate, keeps the schedule when the thread wakes up late on a
// loaded machine (there a per-chunk sleep caps the rate at one chunk per wake-up and flattens it).
double varyingBytesBy(double seconds) {
    const double growing = std::min(seconds, kVaryingGrowthSeconds);
    const double bytes = kVaryingLow * kVaryingDoublingSeconds / std::log(2.0) *
                         (std::exp2(growing / kVaryingDoublingSeconds) - 1.0);
    return bytes + varyingRateAt(kVaryingGrowthSeconds) * std::max(0.0, seconds - kVaryingGrowthSeconds);
}

struct VaryingBody {
    SteadyClock::time_point start = SteadyClock::now();
    double sent = 0.0;
};

// Runs on the connection's own thread (one per connection), so waiting holds up nothing else.
ssize_t readVarying(void* cls, uint64_t /*pos*/, char* buffer, size_t max) {
    auto* body = static_cast<VaryingBody*>(cls);
    for (;;) {
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - body->start).count();
        const double due = varyingBytesBy(seconds);
        // After a long stall only half a second of the schedule is made up, so a burst stays short.
        const double maxDebt = 0.5 * varyingRateAt(seconds);
        if (due - body->sent > maxDebt) {
            body->sent = due - maxDebt;
        }
        const double owed = due - body->sent;
        if (owed >= 1024.0 || (owed >= 1.0 && static_cast<double>(max) < 1024.0)) {
            const std::size_t chunk = std::min<std::size_t>(max, static_cast<std::size_t>(owed));
            std::memset(buffer, 'v', chunk);
            body->sent += static_cast<double>(chunk);
            return static_cast<ssize_t>(chunk);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void freeVarying(void* cls) {
    delete static_cast<VaryingBody*>(cls);
}

bool isUpload(const char* method) {
    return std::strcmp(method, "POST") == 0 || std::strcmp(method, "PUT") == 0;
}

MHD_Result reply(MHD_Connection* connection, unsigned int status, const std::string& body, const char* type) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", type);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result handle(void* /*cls*/, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*uploadData*/, size_t* uploadDataSize, void** state) {
    if (*state == nullptr) {
        auto* request = new Request;
        request->upload = isUpload(method);
        if (request->upload) {
            ++uploadsStarted;
        }
        *state = request;
        return MHD_YES;
    }
    auto* request = static_cast<Request*>(*state);
    if (*uploadDataSize > 0) {
        request->bytes += *uploadDataSize;
        bytesReceived += *uploadDataSize;
        *uploadDataSize = 0; // consumed: discarded
        return MHD_YES;
    }
    if (request->upload) {
        return reply(connection, MHD_HTTP_OK, std::to_string(request->bytes) + " bytes received\n",
                     "text/plain");
    }
    if (std::strcmp(method, "GET") == 0 && std::strcmp(url, "/varying") == 0) {
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &readVarying,
                                                                   new VaryingBody, &freeVarying);
        MHD_add_response_header(response, "Content-Type", "application/octet-stream");
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }
    if (std::strcmp(method, "GET") == 0 && std::strcmp(url, "/stats") == 0) {
        const std::string json = "{\"bytes_received\":" + std::to_string(bytesReceived.load()) +
                                 ",\"uploads_started\":" + std::to_string(uploadsStarted.load()) +
                                 ",\"uploads_completed\":" + std::to_string(uploadsCompleted.load()) +
                                 ",\"uploads_aborted\":" + std::to_string(uploadsAborted.load()) + "}\n";
        return reply(connection, MHD_HTTP_OK, json, "application/json");
    }
    return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "POST or PUT a body, or GET /stats\n",
                 "text/plain");
}

void completed(void* /*cls*/, MHD_Connection* /*connection*/, void** state, MHD_RequestTerminationCode code) {
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) {
        return;
    }
    if (request->upload) {
        ++(code == MHD_REQUEST_TERMINATED_COMPLETED_OK ? uploadsCompleted : uploadsAborted);
    }
    delete request;
    *state = nullptr;
}

int usage() {
    std::cerr
        << "usage: corvane-nq-sink [--listen ADDRESS] [--port PORT] [--port-file FILE] [--lifetime SECONDS]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    int port = 0;
    std::string portFile;
    long lifetime = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (arg == "--listen") {
            address = value;
        } else if (arg == "--port") {
            port = std::atoi(value.c_str());
        } else if (arg == "--port-file") {
            portFile = value;
        } else if (arg == "--lifetime") {
            lifetime = std::atol(value.c_str());
        } else {
            return usage();
        }
    }

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        std::cerr << "corvane-nq-sink: not an IPv4 address: " << address << "\n";
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 512) != 0) {
        std::cerr << "corvane-nq-sink: cannot listen on " << address << ":" << port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int boundPort = ntohs(addr.sin_port);

    // Signals are taken synchronously below; the server's threads must not receive them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ERROR_LOG, 0,
        nullptr, nullptr, &handle, nullptr, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(256 * 1024), MHD_OPTION_NOTIFY_COMPLETED,
        &completed, nullptr, MHD_OPTION_END);
    if (daemon == nullptr) {
        std::cerr << "corvane-nq-sink: cannot start the HTTP server\n";
        return 1;
    }
    if (!portFile.empty()) {
        const std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << boundPort << "\n";
        std::rename(tmp.c_str(), portFile.c_str()); // appears whole to a reader polling for it
    }
    std::cout << boundPort << std::endl;

    timespec wait{lifetime > 0 ? lifetime : 24 * 3600, 0};
    siginfo_t info{};
    sigtimedwait(&signals, &info, &wait);
    MHD_stop_daemon(daemon);
    std::cerr << "corvane-nq-sink: " << bytesReceived.load() << " bytes received in " << uploadsStarted.load()
              << " uploads\n";
    return 0;
}
