/*
 * Turns each member call into one Endpoint and hands it, with the caller's two handlers, to the
 * inherited send. The template argument U is the type the response is delivered as, so the caller
 * picks the model.
 */
#pragma once

#include "ClientAPISDK/Endpoint.h"
#include "ClientAPISDK/Manager.h"

#include <vector>

namespace clientapi {

// The current member, the member's services and their credentials, and the password.
class UsersManager : public Manager {
public:
    using Manager::Manager;

    template <typename U>
    void currentUser(SuccessHandler<U> success, FailureHandler failure) {
        send<U>(Endpoint::currentUser(), false, std::move(success), std::move(failure));
    }

    // U names one element; the success handler takes the whole list as std::vector<U>.
    template <typename U>
    void userServices(SuccessHandler<std::vector<U>> success, FailureHandler failure) {
        send<std::vector<U>>(Endpoint::userServices(), false, std::move(success), std::move(failure));
    }

    template <typename U>
    void servicesCredentials(SuccessHandler<U> success, FailureHandler failure) {
        send<U>(Endpoint::servicesCredentials(), false, std::move(success), std::move(failure));
    }

    // Shares its path with currentUser and differs by method: PUT here, GET there.
    template <typename U>
    void changePassword(std::string newPassword, SuccessHandler<U> success, FailureHandler failure) {
        send<U>(Endpoint::changePassword(std::move(newPassword)), false, std::move(success), std::move(failure));
    }
};

} // namespace clientapi
