#include "platform/Platform.h"

#include <mutex>

namespace platform {

namespace {
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
Services& registry() {
    static Services s;
    return s;
}
} // namespace

void install(Services services) {
    std::lock_guard lock(registryMutex());
    registry() = std::move(services);
}

const Services& current() {
    std::lock_guard lock(registryMutex());
    return registry();
}

} // namespace platform
