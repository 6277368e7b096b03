/*
 * Serial queues that never run on their own. Blocks wait until waitUntilIdle runs them on the
 * calling thread, in order, including blocks those blocks add. drainAll does this for each queue
 * the dispatcher has made, in the order they were made.
 */
#include "platform/sim/ManualDispatcher.h"

namespace platform {

void ManualSerialQueue::async(std::function<void()> block) {
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(std::move(block));
}

void ManualSerialQueue::waitUntilIdle() {
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(m_mutex);
            // The lock is dropped before the block runs, so the block can queue more without
            // deadlocking.
            if (m_blocks.empty())
                return;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        block();
    }
}

std::size_t ManualSerialQueue::pending() const {
    std::lock_guard lock(m_mutex);
    return m_blocks.size();
}

std::shared_ptr<SerialQueue> ManualDispatcher::makeSerialQueue(const QString&) {
    auto q = std::make_shared<ManualSerialQueue>();
    std::lock_guard lock(m_mutex);
    m_queues.push_back(q);
    return q;
}

void ManualDispatcher::drainAll() {
    std::vector<std::shared_ptr<ManualSerialQueue>> queues;
    {
        std::lock_guard lock(m_mutex);
        // Draining a copy lets makeSerialQueue run during the drain; queues made then are not
        // drained in this pass.
        queues = m_queues;
    }
    for (auto& q : queues)
        q->waitUntilIdle();
}

} // namespace platform
