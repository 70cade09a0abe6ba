#include "MainQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <system_error>

namespace platform {

namespace {

// The eventfd's key in the set; sources count from 1.
constexpr MainQueue::SourceId wakeKey = 0;

// epoll_wait to the nanosecond where the kernel offers it, so a deadline is never rounded;
// to the millisecond otherwise, rounded up so that a wait never ends before its deadline.
int waitOn(int epollFd, epoll_event* events, int capacity, const timespec* timeout) {
    static std::atomic<bool> nanosecondsMissing{false};
    if (!nanosecondsMissing.load(std::memory_order_relaxed)) {
        int ready = ::epoll_pwait2(epollFd, events, capacity, timeout, nullptr);
        if (ready >= 0 || errno != ENOSYS) return ready;
        nanosecondsMissing.store(true, std::memory_order_relaxed);
    }
    int milliseconds = -1;
    if (timeout) {
        long long nanoseconds = static_cast<long long>(timeout->tv_sec) * 1000000000LL + timeout->tv_nsec;
        long long rounded = (nanoseconds + 999999) / 1000000;
        milliseconds = rounded > INT_MAX ? INT_MAX : static_cast<int>(rounded);
    }
    return ::epoll_wait(epollFd, events, capacity, milliseconds);
}

} // namespace

MainQueue::MainQueue() : DispatchQueue("com.apple.main-thread", Kind::main) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = wakeKey;
    if (wakeFd_ < 0 || epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
        throw std::system_error(errno, std::generic_category(), "main queue");
    }
}

MainQueue::~MainQueue() {
    ::close(epollFd_);
    ::close(wakeFd_);
}

size_t MainQueue::drain() {
    // Most looks find nothing: they cost no allocation (even an empty deque allocates).
    std::optional<std::deque<std::function<void()>>> taken;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return 0;
        taken.emplace().swap(tasks_);
    }
    auto& batch = *taken;
    auto self = weak_from_this();
    for (auto& task : batch) {
        runMarked(self, task);
    }
    return batch.size();
}

void MainQueue::waitForWork(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Announced before the last look at the queue: a block queued after that look sees the
    // flag and writes the eventfd (the queue's lock orders the two).
    sleeping_.store(true);
    {
        std::lock_guard lock(mutex_);
        if (!tasks_.empty()) {
            sleeping_.store(false);
            return;
        }
    }
    timespec timeout{};
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000LL);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000LL);
        }
    }
    waitAndDispatch(true, deadline ? &timeout : nullptr);
}

size_t MainQueue::serviceReadySources() {
    timespec now{};
    return waitAndDispatch(false, &now);
}

size_t MainQueue::waitAndDispatch(bool sleeping, const timespec* timeout) {
    // On the stack: a callback may wait here again (a nested loop) before this batch is done.
    std::array<epoll_event, 64> events;
    int ready = waitOn(epollFd_, events.data(), static_cast<int>(events.size()), timeout);
    if (sleeping) sleeping_.store(false);
    size_t ran = 0;
    for (int i = 0; i < ready; ++i) {
        const SourceId id = events[static_cast<size_t>(i)].data.u64;
        if (id == wakeKey) {
            // Emptied by whoever finds it set, sleeper or not: left set, it would keep the set
            // readable for a toolkit that watches it. The caller looks at the queue next.
            std::uint64_t drained = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
            continue;
        }
        ran += dispatchSource(id, events[static_cast<size_t>(i)].events) ? 1 : 0;
    }
    return ran;
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    wakeHandler_ = std::move(handler);
}

void MainQueue::wakeUp() { signal(); }

void MainQueue::signal() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void MainQueue::enqueue(std::function<void()> task) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        handler = wakeHandler_;
    }
    if (sleeping_.load()) signal();
    if (handler) {
        handler();
    }
}

MainQueue::SourceId MainQueue::addSource(int fd, std::uint32_t events, SourceCallback callback) {
    auto shared = std::make_shared<SourceCallback>(std::move(callback));
    std::lock_guard lock(sourcesMutex_);
    const SourceId id = nextSourceId_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    // Watched from now on, by a main thread asleep in the set too.
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    if (auto held = byFd_.find(fd); held != byFd_.end()) {
        // A source still on record with this number had its fd closed before it was removed
        // (closing took it out of the set): its removal must not take the new one out.
        if (auto stale = sources_.find(held->second); stale != sources_.end()) stale->second.fd = -1;
        held->second = id;
    } else {
        byFd_.emplace(fd, id);
    }
    sources_.emplace(id, Source{fd, std::move(shared)});
    hasSources_.store(true);
    return id;
}

bool MainQueue::modifySource(SourceId id, std::uint32_t events) {
    std::lock_guard lock(sourcesMutex_);
    auto found = sources_.find(id);
    if (found == sources_.end() || found->second.fd < 0) return false;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, found->second.fd, &event) == 0;
}

void MainQueue::removeSource(SourceId id) {
    std::shared_ptr<SourceCallback> callback;
    {
        std::lock_guard lock(sourcesMutex_);
        auto found = sources_.find(id);
        if (found == sources_.end()) return;
        if (found->second.fd >= 0) {
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second.fd, nullptr);
            byFd_.erase(found->second.fd);
        }
        callback = std::move(found->second.callback);
        sources_.erase(found);
        hasSources_.store(!sources_.empty());
    }
    // What the callback holds goes outside the lock: its destructor may remove sources too.
}

size_t MainQueue::sourceCount() {
    std::lock_guard lock(sourcesMutex_);
    return sources_.size();
}

bool MainQueue::dispatchSource(SourceId id, std::uint32_t ready) {
    std::shared_ptr<SourceCallback> callback;
    {
        std::lock_guard lock(sourcesMutex_);
        auto found = sources_.find(id);
        if (found == sources_.end()) return false;
        callback = found->second.callback;
    }
    (*callback)(ready);
    return true;
}

MainQueue& mainQueueImpl() { return static_cast<MainQueue&>(*DispatchQueue::main()); }

} // namespace platform
