#pragma once

#include "platform/Clock.h"

#include <coroutine>
#include <cstdint>
#include <vector>

namespace platform {

// A clock that only moves when a test advances it. Sleepers resume in deadline order (and in the
// order they began sleeping for equal deadlines), each with the clock set to its deadline.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));
    QDateTime now() const override { return m_now; }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;

    // Moves time forward, resuming every sleeper whose deadline falls inside the step. Pending Qt
    // events are processed after each resumption so chained work settles.
    void advance(std::chrono::milliseconds step);
    // Sets the wall clock without resuming anyone (a jump of the system time).
    void setNow(const QDateTime& now) { m_now = now; }
    std::size_t sleeperCount() const { return m_sleepers.size(); }

private:
    struct Sleeper {
        QDateTime deadline;
        std::uint64_t order;
        std::coroutine_handle<> handle;
    };
    struct Awaiter {
        VirtualClock* clock;
        QDateTime deadline;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            clock->m_sleepers.push_back({deadline, clock->m_nextOrder++, h});
        }
        void await_resume() const noexcept {}
    };

    QDateTime m_now;
    std::uint64_t m_nextOrder = 0;
    std::vector<Sleeper> m_sleepers;
};

} // namespace platform
