#include "platform/linux/SystemClock.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace platform {

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> SystemClock::sleep(std::chrono::milliseconds duration) {
    // The waits stand for intervals that are measured against (the live and ambient ticks, the
    // cross-traffic sample, the retry delay), so they may not end early: a coarse timer may fire up
    // to 5 % before its time.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace platform
