/*
 * Wall-clock time in UTC, with precise-timer sleeps.
 */
#pragma once

#include "platform/Clock.h"

namespace platform {

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
};

} // namespace platform
