#pragma once

#include "platform/SerialQueue.h"

#include <deque>
#include <mutex>

namespace platform {

// A queue that holds its blocks until the test drains it, so tests decide when background work runs.
class ManualSerialQueue final : public SerialQueue {
public:
    void async(std::function<void()> block) override;
    // Runs every queued block, including those queued while draining.
    void waitUntilIdle() override;
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_blocks;
};

// Serial queues that run when drained and detached work that runs at once, on the caller's thread.
class ManualDispatcher final : public Dispatcher {
public:
    std::shared_ptr<SerialQueue> makeSerialQueue(const QString& label) override;
    void detach(std::function<void()> work) override { work(); }
    // Drains every queue made so far.
    void drainAll();

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ManualSerialQueue>> m_queues;
};

} // namespace platform
