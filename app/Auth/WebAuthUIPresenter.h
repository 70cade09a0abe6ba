#pragma once

#include "Auth/URLOpener.h"

#include <exception>
#include <memory>
#include <string>

namespace velmora {

class AuthUIPresenterDelegate {
public:
    virtual ~AuthUIPresenterDelegate() = default;
    virtual void authUIPresenterDidFail(std::exception_ptr error) = 0;
};

class AuthUIPresenter {
public:
    virtual ~AuthUIPresenter() = default;
    virtual void open(const std::string& url) = 0;
};

// Opens the sign-in address in the browser; a failure goes to the (weakly held) delegate.
class WebAuthUIPresenter : public AuthUIPresenter {
public:
    explicit WebAuthUIPresenter(std::shared_ptr<URLOpener> opener);
    void open(const std::string& url) override;

    std::weak_ptr<AuthUIPresenterDelegate> delegate;

private:
    std::shared_ptr<URLOpener> opener_;
};

} // namespace velmora
