#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

using WallTime = std::chrono::system_clock::time_point;
using Uptime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The time source of every timer and every "now" in the system. Tests install a
// VirtualClock so that delays of seconds or days run without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual Uptime uptime() const = 0;
    virtual bool isVirtual() const { return false; }

    // Seconds since 1970 as a double, the way stored timestamps are kept.
    double secondsSince1970() const;

    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
    // Back to the real clock.
    static void resetShared();
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    Uptime uptime() const override { return std::chrono::steady_clock::now(); }
};

double toSecondsSince1970(WallTime t);
WallTime fromSecondsSince1970(double seconds);

} // namespace platform
