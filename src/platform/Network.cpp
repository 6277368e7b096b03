#include "platform/Network.h"

#include <QElapsedTimer>

namespace platform {

// Implementations that can time the lookup where it runs override this; the fallback times the
// whole wait.
QCoro::Task<std::optional<double>> NameResolver::timedResolve(QString host) {
    QElapsedTimer timer;
    timer.start();
    const bool resolved = co_await resolve(std::move(host));
    if (!resolved)
        co_return std::nullopt;
    co_return static_cast<double>(timer.nsecsElapsed()) / 1'000'000.0;
}

} // namespace platform
