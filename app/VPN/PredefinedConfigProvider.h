#pragma once

#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

class PredefinedConfigProviderProtocol {
public:
    virtual ~PredefinedConfigProviderProtocol() = default;
};

// Fetches the administrator's predefined configuration once and publishes its
// organization identifier for the welcome screen; absent when there is none.
class PredefinedConfigProvider : public PredefinedConfigProviderProtocol {
public:
    explicit PredefinedConfigProvider(std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager);

    const platform::CurrentValueSubject<std::optional<std::string>> organization{std::nullopt};
    const std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager;
};

} // namespace velmora
