#pragma once

#include "platform/concurrency/NotificationCenter.h"

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

namespace velmora {

using AuthCallbackResult = std::variant<std::string, std::exception_ptr>;

class AuthenticatorObserver {
public:
    virtual ~AuthenticatorObserver() = default;
    virtual void startObserving(std::function<void(AuthCallbackResult)> completion) = 0;
    virtual void stopObserving() = 0;
};

// Receives the browser's return ("authCallbackReceived", the callback URL's query items as
// user info): hands on the "exchange_token" text, or invalidCallback. One registration
// handles one callback.
class AuthenticatorListener : public AuthenticatorObserver {
public:
    void startObserving(std::function<void(AuthCallbackResult)> completion_) override;
    void stopObserving() override;
    void onCallbackReceived(const platform::Notification& notification);

    std::function<void(AuthCallbackResult)> completion;

private:
    platform::ObserverToken token_;
};

} // namespace velmora
