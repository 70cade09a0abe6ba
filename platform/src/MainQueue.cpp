#include "MainQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace platform {

MainQueue::MainQueue() : DispatchQueue("com.apple.main-thread", Kind::main) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "main queue");
}

MainQueue::~MainQueue() { ::close(wakeFd_); }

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
    pollAndDispatch(true, deadline ? &timeout : nullptr);
}

size_t MainQueue::serviceReadySources() {
    if (!hasSources_.load()) return 0;
    timespec now{};
    return pollAndDispatch(false, &now);
}

size_t MainQueue::pollAndDispatch(bool sleeping, const timespec* timeout) {
    {
        std::lock_guard lock(sourcesMutex_);
        if (pollGeneration_ != sourcesGeneration_) {
            pollGeneration_ = sourcesGeneration_;
            pollSet_.assign(1, pollfd{wakeFd_, POLLIN, 0});
            pollIds_.assign(1, 0);
            for (const auto& [id, source] : sources_) {
                pollSet_.push_back(pollfd{source.first, POLLIN, 0});
                pollIds_.push_back(id);
            }
        }
    }
    // Without sleeping the eventfd is left out: it belongs to the sleeper.
    pollfd* first = sleeping ? pollSet_.data() : pollSet_.data() + 1;
    const nfds_t count = static_cast<nfds_t>(pollSet_.size() - (sleeping ? 0 : 1));
    int ready = count > 0 ? ::ppoll(first, count, timeout, nullptr) : 0;
    if (sleeping) {
        sleeping_.store(false);
        if (ready > 0 && pollSet_[0].revents) {
            std::uint64_t drained = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
        }
    }
    if (ready <= 0) return 0;
    // Copied out first: a callback may change the sources or wait here again (a nested loop).
    std::vector<SourceId> due;
    for (size_t i = 1; i < pollSet_.size(); ++i) {
        if (pollSet_[i].revents) due.push_back(pollIds_[i]);
    }
    size_t ran = 0;
    for (SourceId id : due) ran += dispatchSource(id) ? 1 : 0;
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

MainQueue::SourceId MainQueue::addSource(int fd, std::function<void()> callback) {
    SourceId id = 0;
    {
        std::lock_guard lock(sourcesMutex_);
        id = nextSourceId_++;
        sources_.emplace(id, std::make_pair(fd, std::make_shared<std::function<void()>>(std::move(callback))));
        ++sourcesGeneration_;
        hasSources_.store(true);
    }
    // A sleeping main thread does not watch the new fd yet.
    if (sleeping_.load()) signal();
    sourcesChanged();
    return id;
}

void MainQueue::removeSource(SourceId id) {
    {
        std::lock_guard lock(sourcesMutex_);
        if (sources_.erase(id) == 0) return;
        ++sourcesGeneration_;
        hasSources_.store(!sources_.empty());
    }
    // A sleeping main thread may still watch the fd: it wakes at most once for it, finds the
    // source gone and leaves the fd out of its next wait.
    sourcesChanged();
}

std::vector<std::pair<MainQueue::SourceId, int>> MainQueue::sources() {
    std::lock_guard lock(sourcesMutex_);
    std::vector<std::pair<SourceId, int>> out;
    out.reserve(sources_.size());
    for (const auto& [id, source] : sources_) out.emplace_back(id, source.first);
    return out;
}

void MainQueue::setSourcesChangedHandler(std::function<void()> handler) {
    std::lock_guard lock(sourcesMutex_);
    sourcesChangedHandler_ = std::move(handler);
}

void MainQueue::sourcesChanged() {
    std::function<void()> handler;
    {
        std::lock_guard lock(sourcesMutex_);
        handler = sourcesChangedHandler_;
    }
    if (handler) handler();
}

bool MainQueue::dispatchSource(SourceId id) {
    std::shared_ptr<std::function<void()>> callback;
    {
        std::lock_guard lock(sourcesMutex_);
        auto found = sources_.find(id);
        if (found == sources_.end()) return false;
        callback = found->second.second;
    }
    (*callback)();
    return true;
}

MainQueue& mainQueueImpl() { return static_cast<MainQueue&>(*DispatchQueue::main()); }

} // namespace platform
