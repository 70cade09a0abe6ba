#include "API/APIManagers.h"

#include "Core/ServiceHosts.h"

namespace velmora {

std::string B2BManager::baseURL() const { return configuration->apiBaseURL(); }
std::string B2BAuthManager::baseURL() const { return configuration->authBaseURL(); }
std::string TwoFactorAuthAPIManager::baseURL() const { return configuration->authBaseURL(); }
std::string TwoFactorAPIManager::baseURL() const { return configuration->apiBaseURL(); }
std::string ActivityLoggingAPIManager::baseURL() const { return configuration->apiBaseURL(); }
std::string DSPAPIManager::baseURL() const { return configuration->apiBaseURL(); }

TallyraManager::TallyraManager(std::shared_ptr<EnvironmentStorable> environment_,
                               std::shared_ptr<clientapi::Configuration> configuration_,
                               std::shared_ptr<clientapi::TokensStorageExtension> tokensStorage_,
                               std::shared_ptr<clientapi::TokensRefreshExtension> tokensRefresher_,
                               std::shared_ptr<clientapi::ExceptionMapExtension> exceptionMapper_,
                               std::function<std::string()> baseURLOverride)
    : clientapi::Manager(std::move(configuration_), std::move(tokensStorage_), std::move(tokensRefresher_),
                         std::move(exceptionMapper_), std::nullopt),
      environment(std::move(environment_)), baseURLOverride_(std::move(baseURLOverride)) {}

std::string TallyraManager::baseURL() const {
    if (baseURLOverride_) return baseURLOverride_();
    bool test = environment && environment->isTestEnvironment();
    return std::string("https://") + (test ? ServiceHosts::testAnalyticsHost : ServiceHosts::productionAnalyticsHost);
}

} // namespace velmora
