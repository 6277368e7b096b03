#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

// The handle of one of the quality engine's tasks: identity (the pointer) and cooperative
// cancellation, nothing else. Main thread only.
class TaskHandle {
public:
    void cancel() {
        if (m_cancelled)
            return;
        m_cancelled = true;
        auto callbacks = std::move(m_callbacks);
        m_callbacks.clear();
        for (auto& callback : callbacks)
            callback();
    }
    bool isCancelled() const { return m_cancelled; }
    // Runs the callback when the task is cancelled, at once when it already is.
    void onCancel(std::function<void()> callback) {
        if (m_cancelled)
            callback();
        else
            m_callbacks.push_back(std::move(callback));
    }

private:
    bool m_cancelled = false;
    std::vector<std::function<void()>> m_callbacks;
};

using TaskHandlePtr = std::shared_ptr<TaskHandle>;

// Suspends the coroutine until the next turn of the main event loop, so a task created now starts
// only after its creator has returned (a stop() right after a start() then finds it not yet run).
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};
