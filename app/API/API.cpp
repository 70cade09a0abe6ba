#include "API/API.h"

namespace velmora {

using clientapi::Extensions;

API::API(std::shared_ptr<EnvironmentStorable> environment,
         std::shared_ptr<clientapi::TokensStorageExtension> tokensStorage_,
         std::shared_ptr<clientapi::TokensRefreshExtension> tokensRefresher,
         std::shared_ptr<clientapi::ExceptionMapExtension> exceptionMapper,
         std::shared_ptr<clientapi::RequestRetryExtension> retry,
         std::shared_ptr<clientapi::RequestAdapterExtension> userAgent,
         std::shared_ptr<clientapi::RequestAdapterExtension> deviceHeaders,
         std::shared_ptr<clientapi::Configuration> configuration_, std::function<std::string()> analyticsBaseURL)
    : tokensStorage(std::move(tokensStorage_)),
      clientAPI(std::make_shared<clientapi::ClientAPI>(configuration_, tokensStorage, tokensRefresher, exceptionMapper,
                                                       Extensions{{userAgent, deviceHeaders}})),
      configuration(std::move(configuration_)) {
    auto headers = [&] { return Extensions{{userAgent, deviceHeaders}}; };
    auto withRetry = [&] { return Extensions{{retry, userAgent, deviceHeaders}}; };
    b2bManager = std::make_shared<B2BManager>(configuration, tokensStorage, tokensRefresher, exceptionMapper, headers());
    b2bAuthManager = std::make_shared<B2BAuthManager>(configuration, tokensStorage, tokensRefresher, exceptionMapper, headers());
    twoFactorAuthManager =
        std::make_shared<TwoFactorAuthAPIManager>(configuration, tokensStorage, tokensRefresher, exceptionMapper, withRetry());
    twoFactorAPIManager =
        std::make_shared<TwoFactorAPIManager>(configuration, tokensStorage, tokensRefresher, exceptionMapper, withRetry());
    activityLoggingAPIManager =
        std::make_shared<ActivityLoggingAPIManager>(configuration, tokensStorage, tokensRefresher, exceptionMapper, withRetry());
    dspAPIManager = std::make_shared<DSPAPIManager>(configuration, tokensStorage, tokensRefresher, exceptionMapper, withRetry());
    tallyraManager = std::make_shared<TallyraManager>(std::move(environment), configuration, tokensStorage, tokensRefresher,
                                                      exceptionMapper, std::move(analyticsBaseURL));
}

} // namespace velmora
