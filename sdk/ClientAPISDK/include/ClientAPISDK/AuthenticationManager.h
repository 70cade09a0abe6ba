#pragma once

#include "ClientAPISDK/Endpoint.h"
#include "ClientAPISDK/Manager.h"

#include <type_traits>

namespace clientapi {

// Sign-in and registration, on the sign-in host.
class AuthenticationManager : public Manager {
public:
    using Manager::Manager;

    std::string baseURL() const override { return configuration->authBaseURL(); }

    // Stores the answer's tokens (nothing, when the body is no Tokens) before calling success.
    template <typename U>
    void login(std::string username, std::string password, SuccessHandler<U> success, FailureHandler failure) {
        auto alive = lifetime();
        auto wrapped = [this, alive, success = std::move(success)](std::optional<Response<U>> response) {
            if (!alive.expired() && tokensStorage) {
                std::optional<Tokens> received;
                if constexpr (std::is_same_v<U, Tokens>) {
                    if (response) received = response->data;
                }
                tokensStorage->setTokens(received);
            }
            if (success) success(std::move(response));
        };
        send<U>(Endpoint::login(std::move(username), std::move(password), configuration->refreshTokenDuration()), true,
                std::move(wrapped), std::move(failure));
    }

    template <typename U>
    void registerUser(std::string username, std::string password, SuccessHandler<U> success, FailureHandler failure) {
        send<U>(Endpoint::registerUser(std::move(username), std::move(password)), true, std::move(success),
                std::move(failure));
    }

    // Fires the token storage's expiry hook, when there is a storage.
    void invalidateTokens() {
        if (tokensStorage) tokensStorage->refreshTokensDidExpire();
    }
};

} // namespace clientapi
