#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace platform {

// One entry of the machine's interface list, as getifaddrs reports it.
struct InterfaceAddress {
    QString name;
    unsigned int flags = 0;
    // Address family of this entry (AF_INET, AF_INET6, AF_PACKET, ...), or -1 without an address.
    int family = -1;
    // 32-bit link counters, present on the link-level entry of an interface.
    std::optional<quint32> receivedBytes;
    std::optional<quint32> sentBytes;
};

class InterfaceAddresses {
public:
    virtual ~InterfaceAddresses() = default;
    // Absent when the enumeration itself fails.
    virtual std::optional<std::vector<InterfaceAddress>> list() const = 0;
};

// Name resolution through the system resolver (getaddrinfo), off the calling thread.
class NameResolver {
public:
    virtual ~NameResolver() = default;
    // True when the name resolved to at least one address.
    virtual QCoro::Task<bool> resolve(QString host) = 0;
    // How long one resolution of the name took, in milliseconds, or absent when it failed. The time
    // is taken around the resolver call itself, so a busy caller does not inflate it.
    virtual QCoro::Task<std::optional<double>> timedResolve(QString host);
};

} // namespace platform
