#pragma once

#include "platform/tunnels/NEVPNManager.h"

#include <optional>
#include <vector>

namespace platform {

// A packet-tunnel provider profile: a VPN profile whose protocol names a provider program.
class NETunnelProviderManager : public NEVPNManager {
public:
    using Managers = std::vector<std::shared_ptr<NETunnelProviderManager>>;
    using LoadAllCompletion = std::function<void(std::optional<Managers>, std::exception_ptr)>;

    // A new profile with a fresh identifier, not saved yet.
    static std::shared_ptr<NETunnelProviderManager> make(std::shared_ptr<NEVPNPreferences> preferences = nullptr);
    // Every saved provider profile of the store (the standard one when none is given),
    // in the order they were first saved. Answers on the store's private thread.
    static void loadAllFromPreferences(LoadAllCompletion completion,
                                       std::shared_ptr<NEVPNPreferences> preferences = nullptr);

private:
    using NEVPNManager::NEVPNManager;
};

} // namespace platform
