/*
 * Resolves a host name to socket addresses within a deadline and formats them for direct connects
 * and for curl resolve entries. An IP literal is converted on the calling thread. Any other name
 * goes to getaddrinfo on a detached thread, which writes into a shared Lookup while the caller
 * waits on its condition variable. Both sides hold the Lookup by shared_ptr, so a lookup that
 * outlives the wait still writes into live memory and its answer is dropped.
 */
#include "Resolver.h"

#include <arpa/inet.h>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace nq {

namespace {

// What the lookup thread hands back; shared, because a lookup past the deadline outlives its caller.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    std::vector<std::vector<std::uint8_t>> addresses;
};

// Keeps only IPv4 and IPv6 entries, as raw sockaddr bytes. It drops byte-for-byte repeats and
// keeps each first occurrence in the resolver's order.
void copyAddresses(const addrinfo* list, std::vector<std::vector<std::uint8_t>>& addresses) {
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        std::vector<std::uint8_t> address(bytes, bytes + a->ai_addrlen);
        bool seen = false;
        for (const auto& known : addresses) {
            seen = seen || known == address;
        }
        if (!seen) {
            addresses.push_back(std::move(address));
        }
    }
}

void runLookup(const std::string& host, Lookup& lookup) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // No service is passed, so every returned address carries port 0; withPort sets the real port
    // later.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::vector<std::vector<std::uint8_t>> addresses;
    // On a thread of its own: an allocation failure must not leave it (that would abort the run).
    if (rc == 0) {
        try {
            copyAddresses(list, addresses);
        } catch (const std::bad_alloc&) {
            addresses.clear();
            rc = EAI_MEMORY;
        }
        freeaddrinfo(list);
    }
    // The results are published under the mutex and notified while it is held, so the waiter's
    // predicate sees `finished` together with `rc` and `addresses`.
    std::lock_guard<std::mutex> lock(lookup.mutex);
    lookup.rc = rc;
    lookup.addresses = std::move(addresses);
    lookup.finished = true;
    lookup.done.notify_all();
}

std::string addressText(const std::vector<std::uint8_t>& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto* sa = reinterpret_cast<const sockaddr*>(address.data());
    if (sa->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(address.data());
        inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
        // The brackets keep an IPv6 address's colons apart from the ':' separators of curlEntry.
        return std::string("[") + text + "]";
    }
    const auto* sin = reinterpret_cast<const sockaddr_in*>(address.data());
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    return text;
}

// A host as a reason line shows it: a configuration may name one of any length.
std::string shown(const std::string& host) {
    constexpr std::size_t kShown = 64;
    return host.size() <= kShown ? host : host.substr(0, kShown) + "...";
}

std::string seconds(double s) {
    char text[32];
    // %g drops trailing zeros: 20.0 prints as "20 s" and 2.5 as "2.5 s".
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

} // namespace

std::vector<std::vector<std::uint8_t>> ResolvedHost::withPort(int port) const {
    // Works on a copy, so the stored list keeps port 0 and can serve other ports. htons puts the
    // port in network byte order.
    std::vector<std::vector<std::uint8_t>> out = addresses;
    for (auto& address : out) {
        auto* sa = reinterpret_cast<sockaddr*>(address.data());
        const auto netPort = htons(static_cast<std::uint16_t>(port));
        if (sa->sa_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(address.data())->sin6_port = netPort;
        } else {
            reinterpret_cast<sockaddr_in*>(address.data())->sin_port = netPort;
        }
    }
    return out;
}

std::string ResolvedHost::curlEntry(int port) const {
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            entry += ',';
        entry += addressText(addresses[i]);
    }
    return entry;
}

Result<ResolvedHost> resolveHost(const std::string& host, Clock::time_point deadline, ExitCode code,
                                 double limitSeconds) {
    ResolvedHost resolved;
    resolved.host = host;
    // "[::1]" becomes "::1", while the size check leaves "[]" unchanged. Lowercasing then makes
    // the stored name independent of how it was written.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        resolved.host = host.substr(1, host.size() - 2);
    }
    for (char& c : resolved.host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto lookup = std::make_shared<Lookup>();
    in6_addr literal6{};
    in_addr literal4{};
    if (inet_pton(AF_INET, resolved.host.c_str(), &literal4) == 1 ||
        inet_pton(AF_INET6, resolved.host.c_str(), &literal6) == 1) {
        // The wait below then finds `finished` already set and returns at once.
        runLookup(resolved.host, *lookup); // a literal: no query goes out
    } else {
        try {
            // The thread owns a copy of the name and a shared_ptr to the Lookup, so neither
            // depends on this frame once the wait gives up.
            std::thread([lookup, name = resolved.host] { runLookup(name, *lookup); }).detach();
        } catch (const std::system_error& e) {
            return Failure{code,
                           "name resolution of " + shown(resolved.host) + " could not start: " + e.what()};
        }
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // With the predicate, spurious wakeups are absorbed; the call returns false only if the
    // deadline passes while `finished` is still unset.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        return Failure{code, "name resolution of " + shown(resolved.host) +
                                 " did not answer within the time limit (" + seconds(limitSeconds) + ")"};
    }
    if (lookup->rc != 0) {
        return Failure{code, "name resolution failed: could not resolve host " + shown(resolved.host) + " (" +
                                 gai_strerror(lookup->rc) + ")"};
    }
    if (lookup->addresses.empty()) {
        return Failure{code, "name resolution failed: no address for host " + shown(resolved.host)};
    }
    resolved.addresses = std::move(lookup->addresses);
    return resolved;
}

} // namespace nq
