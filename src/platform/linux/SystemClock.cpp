#include "platform/linux/SystemClock.h"

#include <QCoro/QCoroTimer>

namespace platform {

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

QCoro::Task<void> SystemClock::sleep(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

} // namespace platform
