#pragma once

#include "platform/concurrency/Clock.h"

#include <mutex>

namespace platform {

// A clock that only moves when told to. advance() hands every timer that falls
// due to its queue before it returns, in deadline order.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime start = std::chrono::system_clock::now());

    WallTime now() const override;
    Uptime uptime() const override;
    bool isVirtual() const override { return true; }

    void advance(Duration by);
    void setNow(WallTime wall);

    // Installs a fresh virtual clock as the shared one; the real clock returns when the guard goes.
    class Scope {
    public:
        explicit Scope(WallTime start = std::chrono::system_clock::now());
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        VirtualClock& clock() { return *clock_; }
        void advance(Duration by) { clock_->advance(by); }

    private:
        std::shared_ptr<VirtualClock> clock_;
    };

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    Uptime uptime_;
};

} // namespace platform
