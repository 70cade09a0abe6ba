/*
 * Keeps wall time and uptime behind one mutex and moves them by hand, so timers fire only as far
 * as advance() steps.
 */
#include "platform/concurrency/VirtualClock.h"

#include "TimerService.h"

namespace platform {

VirtualClock::VirtualClock(WallTime start) : wall_(start), uptime_(std::chrono::steady_clock::now()) {}

WallTime VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Uptime VirtualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

void VirtualClock::advance(Duration by) {
    {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(by);
        uptime_ += by;
    }
    // The lock is already released here, so code run from this call can read uptime() without
    // blocking on it.
    TimerService::shared().fireDue();
}

// Moves wall time alone, so uptime and the timer deadlines measured on it stay put.
void VirtualClock::setNow(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

VirtualClock::Scope::Scope(WallTime start) : clock_(std::make_shared<VirtualClock>(start)) {
    Clock::setShared(clock_);
    TimerService::shared().clockChanged();
}

VirtualClock::Scope::~Scope() {
    Clock::resetShared();
    TimerService::shared().clockChanged();
}

} // namespace platform
