/*
 * Virtual time for coroutines: sleep parks the caller with a deadline taken from the current
 * virtual time, and advance resumes due sleepers one at a time.
 */
#include "platform/sim/VirtualClock.h"

#include <QCoreApplication>
#include <algorithm>

namespace platform {

VirtualClock::VirtualClock(QDateTime start) : m_now(std::move(start)) {}

QCoro::Task<void> VirtualClock::sleep(std::chrono::milliseconds duration) {
    co_await Awaiter{this, m_now.addMSecs(duration.count())};
}

void VirtualClock::advance(std::chrono::milliseconds step) {
    const QDateTime target = m_now.addMSecs(step.count());
    QCoreApplication::processEvents();
    for (;;) {
        auto next =
            std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const Sleeper& a, const Sleeper& b) {
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
            });
        if (next == m_sleepers.end() || next->deadline > target)
            break;
        const Sleeper sleeper = *next;
        // Erased before resuming, since the resumed coroutine may push new sleepers. One that
        // falls due within the step is resumed in this same call, for example a 50 ms sleeper that
        // sleeps another 30 ms during a 100 ms advance.
        m_sleepers.erase(next);
        // The clock never moves back, so a deadline already passed (after setNow) resumes at the
        // current time.
        if (sleeper.deadline > m_now)
            m_now = sleeper.deadline;
        sleeper.handle.resume();
        QCoreApplication::processEvents();
    }
    m_now = target;
    QCoreApplication::processEvents();
}

} // namespace platform
