#pragma once

#include "VPN/ConnectionManagerProtocol.h"
#include "VPN/VPNStatus.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>

namespace velmora {

// Hands the next valid status to a caller that has just seen invalid. While it waits it
// makes sure the system VPN profiles exist, since the system reports invalid while none is
// installed. Only the latest waiter is served, once. Must be held by a shared_ptr.
class ValidVPNStatusObserver final : public std::enable_shared_from_this<ValidVPNStatusObserver> {
public:
    using Completion = std::function<void(const VPNStatus&)>;

    // logger: the application's logger; the shared one when null.
    explicit ValidVPNStatusObserver(std::shared_ptr<ConnectionManagerProtocol> connectionManager,
                                    std::shared_ptr<VPNWrapperLogger> logger = nullptr);

    void waitForValidStatus(Completion completion);
    bool isWaiting() const { return static_cast<bool>(token_); }

private:
    void statusDidChange(const platform::Notification& notification);

    const std::shared_ptr<ConnectionManagerProtocol> connectionManager_;
    const std::shared_ptr<VPNWrapperLogger> logger_;
    Completion completion_;
    platform::ObserverToken token_;
};

} // namespace velmora
