#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <chrono>

namespace platform {

// Every "now" and every wait of the application goes through a Clock, so tests can run minutes of
// schedule in milliseconds on a virtual one.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time, UTC.
    virtual QDateTime now() const = 0;
    // Suspends the calling coroutine for the given duration; resumes on the thread that owns the
    // clock's event loop (the main thread). Never resumes before the duration has passed.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

} // namespace platform
