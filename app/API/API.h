#pragma once

#include "API/APIManagers.h"
#include "Core/EnvironmentStorable.h"

#include "ClientAPISDK/ClientAPI.h"
#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/DefaultRequestRetryExtension.h"
#include "ClientAPISDK/TokensRefreshExtension.h"
#include "ClientAPISDK/TokensStorageExtension.h"

#include <functional>
#include <memory>

namespace velmora {

// The one object through which the application calls the service: the SDK facade and one
// manager per family of endpoints, all sharing one token adapter, refresher, mapper and
// configuration; each manager has its own session.
class API {
public:
    API(std::shared_ptr<EnvironmentStorable> environment, std::shared_ptr<clientapi::TokensStorageExtension> tokensStorage,
        std::shared_ptr<clientapi::TokensRefreshExtension> tokensRefresher,
        std::shared_ptr<clientapi::ExceptionMapExtension> exceptionMapper,
        std::shared_ptr<clientapi::RequestRetryExtension> retry,
        std::shared_ptr<clientapi::RequestAdapterExtension> userAgent,
        std::shared_ptr<clientapi::RequestAdapterExtension> deviceHeaders,
        std::shared_ptr<clientapi::Configuration> configuration,
        std::function<std::string()> analyticsBaseURL = {});

    const std::shared_ptr<clientapi::TokensStorageExtension> tokensStorage;
    const std::shared_ptr<clientapi::ClientAPI> clientAPI;
    const std::shared_ptr<clientapi::Configuration> configuration;
    std::shared_ptr<B2BManager> b2bManager;
    std::shared_ptr<B2BAuthManager> b2bAuthManager;
    std::shared_ptr<TwoFactorAuthAPIManager> twoFactorAuthManager;
    std::shared_ptr<TwoFactorAPIManager> twoFactorAPIManager;
    std::shared_ptr<ActivityLoggingAPIManager> activityLoggingAPIManager;
    std::shared_ptr<DSPAPIManager> dspAPIManager;
    std::shared_ptr<TallyraManager> tallyraManager;
};

} // namespace velmora
