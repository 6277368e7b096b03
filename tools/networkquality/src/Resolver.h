#pragma once

// Name resolution with a deadline. Each host is looked up once, before any loop runs, and every
// later connection (the configuration's, the load connections', every probe's) reuses the answer:
// a lookup inside a loop held that loop (and, through LoopThread::call, the intervals) for as long
// as the resolver took, and the system resolver cannot be interrupted.

#include "CurlLoop.h" // Clock
#include "Failure.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nq {

struct ResolvedHost {
    std::string host; // as looked up: without brackets for an IPv6 literal
    // sockaddr_in / sockaddr_in6 bytes in the resolver's order, port 0.
    std::vector<std::vector<std::uint8_t>> addresses;

    // The addresses with `port` set, in the same order.
    std::vector<std::vector<std::uint8_t>> withPort(int port) const;
    // A CURLOPT_RESOLVE entry: "HOST:PORT:ADDRESS[,ADDRESS...]".
    std::string curlEntry(int port) const;
};

// Looks `host` up (getaddrinfo, so /etc/hosts, nsswitch and resolv.conf apply as everywhere else
// on the system) on a thread of its own, and waits for the answer until `deadline` at the latest.
// A lookup that has not answered by then is left to finish on its own; its answer is dropped.
// Failures carry `code` and name name resolution; `limitSeconds` is the limit as the user gave it,
// for the message.
Result<ResolvedHost> resolveHost(const std::string& host, Clock::time_point deadline, ExitCode code,
                                 double limitSeconds);

} // namespace nq
