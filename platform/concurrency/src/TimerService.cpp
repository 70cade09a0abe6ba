#include "TimerService.h"

#include "platform/base/SignalStack.h"

#include <algorithm>
#include <vector>

namespace platform {

TimerService& TimerService::shared() {
    static TimerService* service = new TimerService();  // lives until the process ends
    return *service;
}

TimerService::TimerService() {
    thread_ = platform::SignalStack::thread([this] { loop(); });
    thread_.detach();
}

void TimerService::schedule(Uptime deadline, QueuePtr queue, WorkItemPtr item) {
    {
        std::lock_guard lock(mutex_);
        entries_.emplace(deadline, Entry{std::move(queue), std::move(item)});
        // Cancelled timers would otherwise wait (holding their queue and block) until they
        // fall due; callers that re-arm a timer per event cancel many. Sweep them once the
        // map has doubled since the last sweep, so scheduling stays amortised constant.
        if (entries_.size() >= sweepAt_) {
            std::erase_if(entries_, [](const auto& entry) { return entry.second.item->isCancelled(); });
            sweepAt_ = std::max<size_t>(64, entries_.size() * 2);
        }
    }
    wake_.notify_all();
}

void TimerService::fireDue() {
    std::vector<Entry> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::shared()->uptime();
        auto end = entries_.upper_bound(now);
        for (auto it = entries_.begin(); it != end; ++it) {
            due.push_back(std::move(it->second));
        }
        entries_.erase(entries_.begin(), end);
    }
    for (auto& entry : due) {
        if (!entry.item->isCancelled()) {
            entry.queue->async(entry.item);
        }
    }
    wake_.notify_all();
}

void TimerService::clockChanged() {
    // The loop reads the shared clock under the lock: taking it here means the loop either
    // sees the new clock or is already waiting, so this notify cannot fall between the two.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

void TimerService::loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            auto clock = Clock::shared();
            // Nothing to wait for, or virtual time (it moves only through advance(), which fires
            // by itself): sleep until schedule() or a change of clock wakes us.
            if (entries_.empty() || clock->isVirtual()) {
                wake_.wait(lock);
                continue;
            }
            const auto first = entries_.begin()->first;
            if (first > clock->uptime()) {
                // The real clock's uptime is the steady clock: wait for the earliest deadline itself.
                wake_.wait_until(lock, first);
                continue;
            }
        }
        fireDue();
    }
}

} // namespace platform
