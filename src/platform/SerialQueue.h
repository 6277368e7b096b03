#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A serial background queue: blocks run one at a time, in the order they were queued, off the
// caller's thread. Queuing never waits for the blocks before it.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual void async(std::function<void()> block) = 0;
    // Blocks until everything queued so far has run (tests and orderly shut-down only).
    virtual void waitUntilIdle() = 0;
    // The same, giving up after the limit; whether the queue went idle.
    virtual bool waitUntilIdleFor(std::chrono::milliseconds limit) {
        (void)limit;
        waitUntilIdle();
        return true;
    }
};

// Creates serial queues and runs detached background work.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual std::shared_ptr<SerialQueue> makeSerialQueue(const QString& label) = 0;
    // Fire-and-forget work on a background thread.
    virtual void detach(std::function<void()> work) = 0;
};

} // namespace platform
