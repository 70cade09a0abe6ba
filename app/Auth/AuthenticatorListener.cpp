/*
 * Links the browser's return to the waiting sign-in through the default notification center,
 * turning the notification into either a token or an error for the stored handler.
 */
#include "Auth/AuthenticatorListener.h"

#include "Auth/AuthenticatorError.h"
#include "Core/NotificationNames.h"

namespace velmora {

void AuthenticatorListener::startObserving(std::function<void(AuthCallbackResult)> completion_) {
    completion = std::move(completion_);
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::authCallbackReceived, [this](const platform::Notification& n) { onCallbackReceived(n); });
}

void AuthenticatorListener::stopObserving() { token_.remove(); }

void AuthenticatorListener::onCallbackReceived(const platform::Notification& notification) {
    // Ended before the handler runs, so a registration that the handler makes anew is not removed
    // here.
    stopObserving();
    std::optional<std::string> exchangeToken;
    if (notification.userInfo) exchangeToken = notification.userInfo->get<std::string>("exchange_token");
    if (!completion) return;
    // Copied because the handler may call startObserving, which replaces `completion` while it is
    // still running.
    auto handler = completion;
    if (exchangeToken) {
        handler(*exchangeToken);
    } else {
        handler(std::make_exception_ptr(AuthenticatorError(AuthenticatorError::Case::invalidCallback)));
    }
}

} // namespace velmora
