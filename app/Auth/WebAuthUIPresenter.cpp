/*
 * Passes the address to the opener and reports back only when opening fails.
 */
#include "Auth/WebAuthUIPresenter.h"

#include "Auth/AuthenticatorError.h"

namespace velmora {

WebAuthUIPresenter::WebAuthUIPresenter(std::shared_ptr<URLOpener> opener) : opener_(std::move(opener)) {}

void WebAuthUIPresenter::open(const std::string& url) {
    // Captured per call: the callback needs no live presenter, and a delegate set later misses
    // this failure.
    auto weakDelegate = delegate;
    opener_->open(url, [weakDelegate](bool opened) {
        if (opened) return;
        if (auto strong = weakDelegate.lock()) {
            strong->authUIPresenterDidFail(
                std::make_exception_ptr(AuthUIPresenterError(AuthUIPresenterError::Case::couldNotOpenURL)));
        }
    });
}

} // namespace velmora
