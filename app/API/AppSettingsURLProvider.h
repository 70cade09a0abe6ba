#pragma once

#include "Core/EnvironmentStorable.h"

#include "ClientAPISDK/Configuration.h"

#include <memory>

namespace velmora {

// The settings' two environment addresses, as the API client's configuration asks them.
class AppSettingsURLProvider : public clientapi::ConfigurationURLProvider {
public:
    explicit AppSettingsURLProvider(std::shared_ptr<EnvironmentStorable> settings) : settings_(std::move(settings)) {}
    std::optional<std::string> authBaseURL() override { return settings_->authBaseURL(); }
    std::optional<std::string> apiBaseURL() override { return settings_->apiBaseURL(); }

private:
    std::shared_ptr<EnvironmentStorable> settings_;
};

} // namespace velmora
