#pragma once

#include "API/API.h"
#include "API/LocalServiceSetting.h"
#include "API/B2BTokensRefreshExtension.h"

#include "ClientAPISDK/IPManager.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>

namespace velmora {

// Builds the shared API object once, on first use, and an IP-information manager per VPN
// driver.
class APIFactory {
public:
    APIFactory() = delete;

    // What differs between the application and a test: where the addresses come from.
    struct Inputs {
        std::shared_ptr<EnvironmentStorable> environment;
        std::shared_ptr<clientapi::ConfigurationURLProvider> urlProvider;
        std::function<std::string()> analyticsBaseURL;
        // Certificates (PEM) trusted instead of the system's store.
        std::optional<std::filesystem::path> trustedCertificates;
    };

    static const std::shared_ptr<API>& shared();
    static const std::shared_ptr<B2BTokensRefreshExtension>& tokensRefresher();
    static std::shared_ptr<clientapi::IPManager> makeIPManager();

    // The configuration as the factory fills it: no X-Identity token, basic authorization,
    // the system name the service expects in the SDK's own User-Agent.
    static std::shared_ptr<clientapi::Configuration> makeConfiguration(
        std::shared_ptr<clientapi::ConfigurationURLProvider> urlProvider);
    // What the shared objects are built over: the settings' environment addresses, or the
    // local-service setting's addresses and CA when the process was given one.
    static Inputs standardInputs(const std::optional<LocalServiceSetting>& local = LocalServiceSetting::current());
    static std::shared_ptr<clientapi::Configuration> standardConfiguration();
    // An API object built the way shared() builds its own, over the given inputs and
    // refresher (the keychain-held tokens of the tokens service).
    static std::shared_ptr<API> make(const Inputs& inputs, std::shared_ptr<B2BTokensRefreshExtension> refresher);
    static std::shared_ptr<clientapi::IPManager> makeIPManager(const std::shared_ptr<API>& api,
                                                               std::shared_ptr<B2BTokensRefreshExtension> refresher);
    // Six retries: three at once, then after 1-15, 15-30 and 30-60 seconds.
    static std::shared_ptr<clientapi::DefaultRequestRetryExtension> makeLongRetry();
};

} // namespace velmora
