#pragma once

#include "Core/EnvironmentStorable.h"

#include "ClientAPISDK/Manager.h"

#include <functional>
#include <memory>

namespace velmora {

// The managers of the shared API object. Each differs from the SDK's Manager only in
// the host it sends to; all take the same five inputs.
#define VELMORA_API_MANAGER(Name)                                                                  \
    class Name : public clientapi::Manager {                                                       \
    public:                                                                                        \
        using clientapi::Manager::Manager;                                                         \
        std::string baseURL() const override;                                                      \
    };

// General endpoints, on the API host.
VELMORA_API_MANAGER(B2BManager)
// Sign-in endpoints, on the authentication host.
VELMORA_API_MANAGER(B2BAuthManager)
// The sign-in second factor, on the authentication host.
VELMORA_API_MANAGER(TwoFactorAuthAPIManager)
// The member's own two-factor methods, on the API host.
VELMORA_API_MANAGER(TwoFactorAPIManager)
// Connection reports, on the API host.
VELMORA_API_MANAGER(ActivityLoggingAPIManager)
// Device-security-posture endpoints, on the API host.
VELMORA_API_MANAGER(DSPAPIManager)

#undef VELMORA_API_MANAGER

// Analytics events, on the analytics host of the environment.
class TallyraManager : public clientapi::Manager {
public:
    TallyraManager(std::shared_ptr<EnvironmentStorable> environment, std::shared_ptr<clientapi::Configuration> configuration,
                   std::shared_ptr<clientapi::TokensStorageExtension> tokensStorage,
                   std::shared_ptr<clientapi::TokensRefreshExtension> tokensRefresher,
                   std::shared_ptr<clientapi::ExceptionMapExtension> exceptionMapper,
                   std::function<std::string()> baseURLOverride = {});
    std::string baseURL() const override;

    const std::shared_ptr<EnvironmentStorable> environment;

private:
    std::function<std::string()> baseURLOverride_;
};

} // namespace velmora
