#pragma once

#include "API/LocalServiceSetting.h"

#include "ClientAPISDK/Configuration.h"

namespace velmora {

// The local-service setting's two addresses, as the API client's configuration asks them.
class LocalServiceURLProvider : public clientapi::ConfigurationURLProvider {
public:
    explicit LocalServiceURLProvider(LocalServiceSetting setting) : setting_(std::move(setting)) {}
    std::optional<std::string> authBaseURL() override { return setting_.authBaseURL; }
    std::optional<std::string> apiBaseURL() override { return setting_.apiBaseURL; }

private:
    LocalServiceSetting setting_;
};

} // namespace velmora
