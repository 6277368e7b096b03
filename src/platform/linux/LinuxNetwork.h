#pragma once

#include "platform/Network.h"

namespace platform {

// getifaddrs; the AF_PACKET entry of each interface carries its link counters.
class LinuxInterfaceAddresses final : public InterfaceAddresses {
public:
    std::optional<std::vector<InterfaceAddress>> list() const override;
};

// getaddrinfo on a pool thread.
class SystemNameResolver final : public NameResolver {
public:
    QCoro::Task<bool> resolve(QString host) override;
    // No hints (any family, any socket type), timed on the pool thread around getaddrinfo alone.
    QCoro::Task<std::optional<double>> timedResolve(QString host) override;
};

} // namespace platform
