#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// Holds every delayed block until its deadline on the shared clock, then hands it
// to its queue. With a real clock its own thread waits; with a virtual clock
// VirtualClock::advance() calls fireDue().
class TimerService {
public:
    static TimerService& shared();
    void schedule(Uptime deadline, QueuePtr queue, WorkItemPtr item);
    void fireDue();
    void clockChanged();

private:
    TimerService();
    void loop();

    struct Entry {
        QueuePtr queue;
        WorkItemPtr item;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Uptime, Entry> entries_;
    size_t sweepAt_ = 64;
    std::thread thread_;
};

} // namespace platform
