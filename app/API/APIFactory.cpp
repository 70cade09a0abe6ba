#include "API/APIFactory.h"

#include "API/AppSettingsURLProvider.h"
#include "API/B2BDeviceHeadersExtension.h"
#include "API/B2BUserAgentExtension.h"
#include "API/ExceptionMapper.h"
#include "API/LocalServiceSetting.h"
#include "API/LocalServiceURLProvider.h"
#include "API/ServiceConstants.h"
#include "API/B2BTokensStorageExtension.h"
#include "API/LocalTokensStorage.h"
#include "Core/AppSettings.h"

namespace velmora {

std::shared_ptr<clientapi::Configuration> APIFactory::makeConfiguration(
    std::shared_ptr<clientapi::ConfigurationURLProvider> urlProvider) {
    auto configuration = std::make_shared<clientapi::Configuration>(
        std::move(urlProvider), std::nullopt, clientapi::Configuration::AuthorizationType::basicAuth);
    configuration->userAgentSystemName = ServiceConstants::sdkUserAgentSystemName;
    return configuration;
}

APIFactory::Inputs APIFactory::standardInputs(const std::optional<LocalServiceSetting>& local) {
    Inputs inputs;
    inputs.environment = std::make_shared<AppSettings>();
    if (local) {
        inputs.urlProvider = std::make_shared<LocalServiceURLProvider>(*local);
        inputs.analyticsBaseURL = [url = local->analyticsBaseURL] { return url; };
        inputs.trustedCertificates = local->caCertificate;
    } else {
        inputs.urlProvider = std::make_shared<AppSettingsURLProvider>(std::make_shared<AppSettings>());
    }
    return inputs;
}

std::shared_ptr<clientapi::Configuration> APIFactory::standardConfiguration() {
    auto inputs = standardInputs();
    auto configuration = makeConfiguration(inputs.urlProvider);
    configuration->trustedCertificates = inputs.trustedCertificates;
    return configuration;
}

const std::shared_ptr<B2BTokensRefreshExtension>& APIFactory::tokensRefresher() {
    static const auto refresher = std::make_shared<B2BTokensRefreshExtension>(standardConfiguration());
    return refresher;
}

std::shared_ptr<API> APIFactory::make(const Inputs& inputs, std::shared_ptr<B2BTokensRefreshExtension> refresher) {
    auto tokens = std::make_shared<B2BTokensStorageExtension>(LocalTokensStorage::makeDefault());
    auto configuration = makeConfiguration(inputs.urlProvider);
    configuration->trustedCertificates = inputs.trustedCertificates;
    return std::make_shared<API>(inputs.environment, tokens, std::move(refresher), std::make_shared<ExceptionMapper>(),
                                 std::make_shared<clientapi::DefaultRequestRetryExtension>(),
                                 std::make_shared<B2BUserAgentExtension>(), std::make_shared<B2BDeviceHeadersExtension>(),
                                 std::move(configuration), inputs.analyticsBaseURL);
}

const std::shared_ptr<API>& APIFactory::shared() {
    static const auto api = make(standardInputs(), tokensRefresher());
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
