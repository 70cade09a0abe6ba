#pragma once

#include "VPN/AppStateConnectionHelper.h"
#include "VPN/ValidVPNStatusObserver.h"

#include <memory>

namespace velmora {

// The connection control's valid-status waiter as the app-state manager holds it.
class ValidVPNStatusObserverAdapter final : public ValidVPNStatusWaiting {
public:
    explicit ValidVPNStatusObserverAdapter(std::shared_ptr<ValidVPNStatusObserver> observer)
        : observer_(std::move(observer)) {}

    void waitForValidStatus(std::function<void(const VPNStatus&)> completion) override {
        observer_->waitForValidStatus(std::move(completion));
    }

private:
    std::shared_ptr<ValidVPNStatusObserver> observer_;
};

} // namespace velmora
