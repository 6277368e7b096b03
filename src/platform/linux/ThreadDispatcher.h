/*
 * Declares the thread-backed serial queue and the dispatcher that makes such queues. The
 * dispatcher keeps no queues itself, so each queue lives only as long as its shared pointers do.
 */
#pragma once

#include "platform/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// A serial queue on a thread of its own, started on first use.
class ThreadSerialQueue final : public SerialQueue {
public:
    explicit ThreadSerialQueue(QString label);
    ~ThreadSerialQueue() override;
    void async(std::function<void()> block) override;
    void waitUntilIdle() override;
    bool waitUntilIdleFor(std::chrono::milliseconds limit) override;

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    // Wakes the worker; m_idle wakes those waiting for the queue to empty.
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_blocks;
    // Set while a popped block runs with the lock released.
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

class ThreadDispatcher final : public Dispatcher {
public:
    std::shared_ptr<SerialQueue> makeSerialQueue(const QString& label) override;
    void detach(std::function<void()> work) override;
};

} // namespace platform
