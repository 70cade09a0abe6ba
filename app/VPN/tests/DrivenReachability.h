#pragma once

#include "VPN/Reachability.h"

#include <atomic>

namespace velmora::testing {

// A reachability monitor the test drives: it delivers what the test sends, and never
// listens to the machine's own network.
class DrivenReachability final : public Reachability {
public:
    bool startListening() override {
        ++starts;
        return startsSucceed;
    }
    void setListener(Listener listener) override { listener_ = std::move(listener); }
    ReachabilityStatus status() const override { return status_; }
    void deliver(const ReachabilityStatus& status) {
        status_ = status;
        if (listener_) listener_(status);
    }
    std::atomic<int> starts{0};
    std::atomic<bool> startsSucceed{true};

private:
    Listener listener_;
    ReachabilityStatus status_;
};

} // namespace velmora::testing
