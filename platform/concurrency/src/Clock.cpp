#include "platform/concurrency/Clock.h"

#include <atomic>

namespace platform {

namespace {
// Both live until the process ends: the timer thread may still read the clock while
// static objects are being destroyed at exit.
std::mutex& clockMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::shared_ptr<Clock>& clockSlot() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}
} // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(clockMutex());
    return clockSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex());
    clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

void Clock::resetShared() { setShared(nullptr); }

double Clock::secondsSince1970() const { return toSecondsSince1970(now()); }

double toSecondsSince1970(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

WallTime fromSecondsSince1970(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

} // namespace platform
