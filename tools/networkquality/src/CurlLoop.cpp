#include "CurlLoop.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <future>
#include <new>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nq {

Transfer::Transfer() : easy_(curl_easy_init()) {
    if (easy_ == nullptr) {
        return;
    }
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
}

Transfer::~Transfer() {
    if (slot_ != nullptr) {
        slot_->loop->remove(this);
    }
    curl_easy_cleanup(easy_);
}

CurlLoop::CurlLoop()
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!ready()) {
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

Result<> CurlLoop::ready() const {
    if (epollFd_ < 0 || wakeFd_ < 0) {
        return Failure{ExitCode::Measurement, "epoll_create1 or eventfd failed"};
    }
    return {};
}

void CurlLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

CurlLoop::~CurlLoop() {
    while (!slots_.empty()) {
        destroyMulti(slots_.back().get());
    }
    if (epollFd_ >= 0) {
        close(epollFd_);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

Result<MultiSlot*> CurlLoop::createMulti(long maxHostConnections) {
    auto slot = std::make_unique<MultiSlot>();
    slot->multi = curl_multi_init();
    if (slot->multi == nullptr) {
        return Failure{ExitCode::Measurement, "curl_multi_init failed"};
    }
    slot->loop = this;
    curl_multi_setopt(slot->multi, CURLMOPT_SOCKETFUNCTION, &CurlLoop::socketCallback);
    curl_multi_setopt(slot->multi, CURLMOPT_SOCKETDATA, slot.get());
    curl_multi_setopt(slot->multi, CURLMOPT_TIMERFUNCTION, &CurlLoop::timerCallback);
    curl_multi_setopt(slot->multi, CURLMOPT_TIMERDATA, slot.get());
    curl_multi_setopt(slot->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    if (maxHostConnections > 0) {
        curl_multi_setopt(slot->multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections);
    }
    slots_.push_back(std::move(slot));
    return slots_.back().get();
}

void CurlLoop::destroyMulti(MultiSlot* slot) {
    std::vector<Transfer*> inSlot;
    for (Transfer* t : running_) {
        if (t->slot_ == slot) {
            inSlot.push_back(t);
        }
    }
    for (Transfer* t : inSlot) {
        remove(t);
    }
    curl_multi_cleanup(slot->multi); // closes its connections; their sockets leave through the callback
    for (auto it = owners_.begin(); it != owners_.end();) {
        if (it->second == slot) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
            it = owners_.erase(it);
        } else {
            ++it;
        }
    }
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s.get() == slot; }),
                 slots_.end());
}

bool CurlLoop::add(MultiSlot* slot, Transfer* transfer) {
    if (transfer->easy_ == nullptr || curl_multi_add_handle(slot->multi, transfer->easy_) != CURLM_OK) {
        return false;
    }
    transfer->slot_ = slot;
    running_.push_back(transfer);
    return true;
}

void CurlLoop::remove(Transfer* transfer) {
    if (transfer->slot_ == nullptr) {
        return;
    }
    curl_multi_remove_handle(transfer->slot_->multi, transfer->easy_);
    transfer->slot_ = nullptr;
    running_.erase(std::remove(running_.begin(), running_.end(), transfer), running_.end());
}

void CurlLoop::watch(int fd, std::uint32_t epollEvents, FdHandler* handler) {
    epoll_event ev{};
    ev.events = epollEvents;
    ev.data.fd = fd;
    const bool known = handlers_.count(fd) != 0;
    epoll_ctl(epollFd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    handlers_[fd] = handler;
}

void CurlLoop::unwatch(int fd) {
    auto it = handlers_.find(fd);
    if (it == handlers_.end()) {
        return;
    }
    FdHandler* handler = it->second;
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(it);
    again_.erase(std::remove(again_.begin(), again_.end(), handler), again_.end());
}

void CurlLoop::again(FdHandler* handler) {
    if (std::find(again_.begin(), again_.end(), handler) == again_.end()) {
        again_.push_back(handler);
    }
}

int CurlLoop::socketCallback(CURL* /*easy*/, curl_socket_t s, int what, void* userp, void* /*socketp*/) {
    auto* slot = static_cast<MultiSlot*>(userp);
    CurlLoop* loop = slot->loop;
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->epollFd_, EPOLL_CTL_DEL, s, nullptr);
        auto it = loop->owners_.find(s);
        if (it != loop->owners_.end() && it->second == slot) {
            loop->owners_.erase(it);
        }
        return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (epoll_ctl(loop->epollFd_, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT) {
        epoll_ctl(loop->epollFd_, EPOLL_CTL_ADD, s, &ev);
    }
    loop->owners_[s] = slot;
    return 0;
}

int CurlLoop::timerCallback(CURLM* /*multi*/, long timeoutMs, void* userp) {
    auto* slot = static_cast<MultiSlot*>(userp);
    if (timeoutMs < 0) {
        slot->timer.reset();
    } else {
        slot->timer = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    return 0;
}

void CurlLoop::action(MultiSlot* slot, curl_socket_t s, int mask) {
    int running = 0;
    curl_multi_socket_action(slot->multi, s, mask, &running);
    drainMessages(slot);
}

void CurlLoop::drainMessages(MultiSlot* slot) {
    CURLMsg* msg = nullptr;
    int left = 0;
    while ((msg = curl_multi_info_read(slot->multi, &left)) != nullptr) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* transfer = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
        const CURLcode result = msg->data.result;
        if (transfer == nullptr) {
            continue;
        }
        remove(transfer);
        transfer->onDone(result); // may free the transfer or add new ones
    }
}

void CurlLoop::runOnce(Clock::time_point wakeAt) {
    Clock::time_point until = wakeAt;
    for (const auto& slot : slots_) {
        if (slot->timer && *slot->timer < until) {
            until = *slot->timer;
        }
    }
    const auto now = Clock::now();
    int timeoutMs = 0;
    if (until > now && again_.empty()) {
        // Round up so the loop does not spin just before a deadline.
        timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    }
    epoll_event events[64];
    const int n = epoll_wait(epollFd_, events, 64, timeoutMs);
    for (int i = 0; i < n; ++i) {
        const curl_socket_t fd = events[i].data.fd;
        if (fd == wakeFd_) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(wakeFd_, &count, sizeof count);
            continue;
        }
        if (auto h = handlers_.find(fd); h != handlers_.end()) {
            h->second->onEvents(events[i].events);
            continue;
        }
        auto it = owners_.find(fd);
        if (it == owners_.end()) {
            continue; // removed while an earlier event of this batch was handled
        }
        int mask = 0;
        if (events[i].events & EPOLLIN) {
            mask |= CURL_CSELECT_IN;
        }
        if (events[i].events & EPOLLOUT) {
            mask |= CURL_CSELECT_OUT;
        }
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
            mask |= CURL_CSELECT_ERR;
        }
        action(it->second, fd, mask);
    }
    // Timers that are due, including those set to "now" by the actions above. The list may change
    // while callbacks run, so it is walked by index over a snapshot of the handles.
    std::vector<MultiSlot*> due;
    const auto after = Clock::now();
    for (const auto& slot : slots_) {
        if (slot->timer && *slot->timer <= after) {
            due.push_back(slot.get());
        }
    }
    for (MultiSlot* slot : due) {
        if (std::none_of(slots_.begin(), slots_.end(), [&](const auto& s) { return s.get() == slot; })) {
            continue;
        }
        slot->timer.reset();
        action(slot, CURL_SOCKET_TIMEOUT, 0);
    }
    // A handler may unwatch (and so leave these lists) inside a call; none is freed inside one.
    std::vector<FdHandler*> pending;
    pending.swap(again_);
    for (FdHandler* h : pending) {
        h->onEvents(EPOLLIN);
    }
    std::vector<FdHandler*> all;
    all.reserve(handlers_.size());
    for (const auto& [fd, h] : handlers_) {
        if (std::find(all.begin(), all.end(), h) == all.end()) {
            all.push_back(h);
        }
    }
    for (FdHandler* h : all) {
        h->onTick(after);
    }
}

LoopThread::LoopThread() {
    if (loop_.ready()) {
        thread_ = std::thread([this] { run(); });
    }
}

LoopThread::~LoopThread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    loop_.wake();
    thread_.join();
}

void LoopThread::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    loop_.wake();
}

void LoopThread::call(const std::function<void()>& task) {
    std::promise<void> done;
    post([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

bool LoopThread::call(const std::function<void()>& task, Clock::time_point deadline) {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool started = false;
        bool done = false;
        bool abandoned = false;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    post([state, &task] {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->abandoned) {
                return; // the caller has gone: `task` may no longer exist
            }
            state->started = true;
        }
        std::exception_ptr error;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->error = error;
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->cv.wait_until(lock, deadline, [&] { return state->done || state->started; })) {
        state->abandoned = true;
        return false;
    }
    state->cv.wait(lock, [&] { return state->done; });
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    return true;
}

void LoopThread::run() {
    // An allocation that fails here cannot reach main()'s handler, and an exception leaving the
    // thread would abort: the run ends as main() ends it, with the reason and exit 4. Written
    // without allocating, since memory is what ran out.
    try {
        serve();
    } catch (const std::bad_alloc&) {
        static const char reason[] = "corvane-networkquality: out of memory\n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, reason, sizeof reason - 1);
        std::_Exit(static_cast<int>(ExitCode::Measurement));
    }
}

void LoopThread::serve() {
    for (;;) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ && tasks_.empty()) {
                return;
            }
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) {
            task();
        }
        loop_.runOnce(Clock::now() + std::chrono::seconds(1));
    }
}

} // namespace nq
