#include "API/APIFactory.h"

#include "API/AppSettingsURLProvider.h"
#include "API/B2BDeviceHeadersExtension.h"
#include "API/B2BUserAgentExtension.h"
#include "API/ExceptionMapper.h"
#include "API/ServiceConstants.h"
#include "Auth/B2BTokensStorageExtension.h"
#include "Auth/LocalTokensStorage.h"
#include "Core/AppSettings.h"

namespace velmora {

std::shared_ptr<clientapi::Configuration> APIFactory::makeConfiguration(
    std::shared_ptr<clientapi::ConfigurationURLProvider> urlProvider) {
    auto configuration = std::make_shared<clientapi::Configuration>(
        std::move(urlProvider), std::nullopt, clientapi::Configuration::AuthorizationType::basicAuth);
    configuration->userAgentSystemName = ServiceConstants::sdkUserAgentSystemName;
    return configuration;
}

const std::shared_ptr<B2BTokensRefreshExtension>& APIFactory::tokensRefresher() {
    static const auto refresher = std::make_shared<B2BTokensRefreshExtension>(
        makeConfiguration(std::make_shared<AppSettingsURLProvider>(std::make_shared<AppSettings>())));
    return refresher;
}

std::shared_ptr<API> APIFactory::make(const Inputs& inputs, std::shared_ptr<B2BTokensRefreshExtension> refresher) {
    auto tokens = std::make_shared<B2BTokensStorageExtension>(LocalTokensStorage::makeDefault());
    return std::make_shared<API>(inputs.environment, tokens, std::move(refresher), std::make_shared<ExceptionMapper>(),
                                 std::make_shared<clientapi::DefaultRequestRetryExtension>(),
                                 std::make_shared<B2BUserAgentExtension>(), std::make_shared<B2BDeviceHeadersExtension>(),
                                 makeConfiguration(inputs.urlProvider), inputs.analyticsBaseURL);
}

const std::shared_ptr<API>& APIFactory::shared() {
    static const auto api = [] {
        Inputs inputs;
        inputs.environment = std::make_shared<AppSettings>();
        inputs.urlProvider = std::make_shared<AppSettingsURLProvider>(std::make_shared<AppSettings>());
        return make(inputs, tokensRefresher());
    }();
    return api;
}

std::shared_ptr<clientapi::DefaultRequestRetryExtension> APIFactory::makeLongRetry() {
    return std::make_shared<clientapi::DefaultRequestRetryExtension>(
        6, std::vector<clientapi::DefaultRequestRetryExtension::Interval>{{0, 0}, {0, 0}, {0, 0}, {1, 15}, {15, 30}, {30, 60}});
}

std::shared_ptr<clientapi::IPManager> APIFactory::makeIPManager(const std::shared_ptr<API>& api,
                                                                std::shared_ptr<B2BTokensRefreshExtension> refresher) {
    auto tokens = std::make_shared<B2BTokensStorageExtension>(LocalTokensStorage::makeDefault());
    return std::make_shared<clientapi::IPManager>(
        api->configuration, tokens, std::move(refresher), std::make_shared<ExceptionMapper>(),
        clientapi::Extensions{{makeLongRetry(), std::make_shared<B2BUserAgentExtension>()}});
}

std::shared_ptr<clientapi::IPManager> APIFactory::makeIPManager() { return makeIPManager(shared(), tokensRefresher()); }

} // namespace velmora
