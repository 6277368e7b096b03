/*
 * ThreadSerialQueue runs blocks one at a time, in order, on a single std::thread that is started
 * by the first async. One mutex guards the deque and both flags. m_busy covers the block that is
 * running outside the lock, so that idle waits never end in the middle of a block.
 * ThreadDispatcher hands detached work to Qt's global thread pool.
 */
#include "platform/linux/ThreadDispatcher.h"

#include <QThreadPool>

namespace platform {

ThreadSerialQueue::ThreadSerialQueue(QString label) : m_label(std::move(label)) {}

// The worker returns only once the deque is empty, so blocks queued before destruction still run
// before the join.
ThreadSerialQueue::~ThreadSerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ThreadSerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
        // The thread is created under the lock, so two first callers cannot both start one.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void ThreadSerialQueue::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_blocks.empty() && !m_busy; });
}

bool ThreadSerialQueue::waitUntilIdleFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return m_blocks.empty() && !m_busy; });
}

void ThreadSerialQueue::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
        if (m_blocks.empty() && m_stopping)
            return;
        auto block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_busy = true;
        // Unlocking lets the block call async on this same queue while it runs.
        lock.unlock();
        block();
        lock.lock();
        m_busy = false;
        // Waiters are woken only when nothing is left; m_busy is already false by then.
        if (m_blocks.empty())
            m_idle.notify_all();
    }
}

std::shared_ptr<SerialQueue> ThreadDispatcher::makeSerialQueue(const QString& label) {
    return std::make_shared<ThreadSerialQueue>(label);
}

void ThreadDispatcher::detach(std::function<void()> work) {
    QThreadPool::globalInstance()->start(std::move(work));
}

} // namespace platform
