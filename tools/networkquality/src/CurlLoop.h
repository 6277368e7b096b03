#pragma once

// One thread, one epoll set, many libcurl multi handles. Each load-generating connection lives in a
// multi handle of its own (at most one connection per host), so a self probe added to that handle
// is multiplexed onto exactly that HTTP/2 connection; foreign probes share a multi handle that never
// reuses a connection. libcurl's socket interface tells which sockets each handle waits on; this
// loop waits on all of them and on every handle's timer at once.

#include "Failure.h"

#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nq {

using Clock = std::chrono::steady_clock;

class CurlLoop;

// A socket the loop watches besides libcurl's: a connection that does its own I/O.
class FdHandler {
public:
    virtual ~FdHandler() = default;
    virtual void onEvents(std::uint32_t epollEvents) = 0;
    // After each pass of the loop (at least once a second on a LoopThread), for timeouts.
    virtual void onTick(Clock::time_point /*now*/) {}
};

// An easy handle with an owner that hears of its end. The loop removes the handle from its multi
// before calling onDone, so onDone may free the transfer or start new ones.
class Transfer {
public:
    Transfer();
    virtual ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Null when libcurl could not allocate a handle; the loop refuses to add such a transfer.
    CURL* easy() const { return easy_; }
    char* errorBuffer() { return errorBuffer_; }
    virtual void onDone(CURLcode result) = 0;

private:
    friend class CurlLoop;

    CURL* easy_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    struct MultiSlot* slot_ = nullptr; // where it runs while added
};

struct MultiSlot {
    CURLM* multi = nullptr;
    CurlLoop* loop = nullptr;
    std::optional<Clock::time_point> timer;
};

class CurlLoop {
public:
    CurlLoop();
    ~CurlLoop();
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    // Fails when the loop got no epoll set or wake-up descriptor (the process is out of them); such
    // a loop must not run.
    Result<> ready() const;

    // maxHostConnections 0 means no limit.
    Result<MultiSlot*> createMulti(long maxHostConnections);
    // Removes any transfer still added (without onDone) and frees the handle.
    void destroyMulti(MultiSlot* slot);

    bool add(MultiSlot* slot, Transfer* transfer);
    // Stops a running transfer without calling onDone.
    void remove(Transfer* transfer);
    bool isRunning(const Transfer* transfer) const { return transfer->slot_ != nullptr; }

    // Watches `fd` for `epollEvents` (level-triggered), replacing what it watched for before.
    void watch(int fd, std::uint32_t epollEvents, FdHandler* handler);
    void unwatch(int fd);
    // Calls handler->onEvents(EPOLLIN) again in the next pass without waiting: it stopped reading
    // with data still buffered above the socket, so epoll will not report it.
    void again(FdHandler* handler);

    // Waits for socket activity or a timer, at most until `wakeAt` or a wake() from another
    // thread, and processes what happened.
    void runOnce(Clock::time_point wakeAt);
    // Ends a runOnce that waits, from any thread.
    void wake();

private:
    static int socketCallback(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
    static int timerCallback(CURLM* multi, long timeoutMs, void* userp);
    void action(MultiSlot* slot, curl_socket_t s, int mask);
    void drainMessages(MultiSlot* slot);

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::unordered_map<curl_socket_t, MultiSlot*> owners_;
    std::vector<std::unique_ptr<MultiSlot>> slots_;
    std::vector<Transfer*> running_;
    std::unordered_map<int, FdHandler*> handlers_;
    std::vector<FdHandler*> again_;
};

// A CurlLoop on a thread of its own, so that one direction's load does not wait for the CPU time
// of the other's (TLS and copies cost about 1.5 CPU s per GB; one thread held a 5 Gbit/s link to
// under 2). Everything that touches the loop's handles runs on that thread, as a task: post()
// queues one, call() runs one and waits for it.
class LoopThread {
public:
    LoopThread();
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // The thread only starts when its loop is ready; post() and call() only then.
    Result<> ready() const { return loop_.ready(); }
    CurlLoop& loop() { return loop_; } // only from the thread's own tasks
    void post(std::function<void()> task);
    void call(const std::function<void()>& task);
    // The same with a deadline, so the caller keeps its own: false when the task had not started
    // by `deadline` (it then never runs). A task that has started is waited for; tasks are short,
    // what delays one is the pass of the loop before it.
    bool call(const std::function<void()>& task, Clock::time_point deadline);

private:
    void run();
    void serve();

    CurlLoop loop_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace nq
