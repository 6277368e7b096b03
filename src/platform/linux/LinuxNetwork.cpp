/*
 * Lists network interfaces with their link byte counters, and resolves host names away from the
 * calling thread. list copies each getifaddrs entry before it frees the list. Both resolvers run
 * getaddrinfo on Qt's thread pool and await the result from a coroutine. They capture the host's
 * UTF-8 bytes by value, so the pool work does not read the coroutine's parameter.
 */
#include "platform/linux/LinuxNetwork.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netdb.h>
#include <sys/socket.h>

namespace platform {

std::optional<std::vector<InterfaceAddress>> LinuxInterfaceAddresses::list() const {
    ifaddrs* head = nullptr;
    // When getifaddrs fails the result is absent, not an empty list.
    if (getifaddrs(&head) != 0)
        return std::nullopt;
    std::vector<InterfaceAddress> out;
    // Keeps every entry, one per address, so an interface may appear several times; an entry
    // without an address gets family -1.
    for (ifaddrs* it = head; it; it = it->ifa_next) {
        InterfaceAddress entry;
        entry.name = QString::fromUtf8(it->ifa_name ? it->ifa_name : "");
        entry.flags = it->ifa_flags;
        entry.family = it->ifa_addr ? it->ifa_addr->sa_family : -1;
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_PACKET && it->ifa_data) {
            // The kernel's 32-bit link statistics, so counters wrap at 2^32 like the BSD ones.
            const auto* stats = static_cast<const rtnl_link_stats*>(it->ifa_data);
            entry.receivedBytes = stats->rx_bytes;
            entry.sentBytes = stats->tx_bytes;
        }
        out.push_back(std::move(entry));
    }
    // Freed only after names and counters have been copied into the entries.
    freeifaddrs(head);
    return out;
}

QCoro::Task<bool> SystemNameResolver::resolve(QString host) {
    const QByteArray name = host.toUtf8();
    // Named before it is awaited: g++ 12 mishandles lambda temporaries inside co_await expressions.
    QFuture<bool> lookup = QtConcurrent::run([name] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        // Only the return code matters; the addresses found are freed without being read.
        const int rc = getaddrinfo(name.constData(), nullptr, &hints, &result);
        if (result)
            freeaddrinfo(result);
        return rc == 0;
    });
    const bool ok = co_await lookup;
    co_return ok;
}

QCoro::Task<std::optional<double>> SystemNameResolver::timedResolve(QString host) {
    const QByteArray name = host.toUtf8();
    QFuture<std::optional<double>> lookup = QtConcurrent::run([name]() -> std::optional<double> {
        QElapsedTimer timer;
        timer.start();
        addrinfo* result = nullptr;
        const int rc = getaddrinfo(name.constData(), nullptr, nullptr, &result);
        // Timed before the result is freed, so only the lookup itself is measured.
        const qint64 elapsed = timer.nsecsElapsed();
        if (result)
            freeaddrinfo(result);
        // A failed lookup gives absent, however long it took.
        if (rc != 0)
            return std::nullopt;
        // Converts nanoseconds to milliseconds: 2 500 000 ns gives 2.5.
        return static_cast<double>(elapsed) / 1'000'000.0;
    });
    const std::optional<double> ms = co_await lookup;
    co_return ms;
}

} // namespace platform
