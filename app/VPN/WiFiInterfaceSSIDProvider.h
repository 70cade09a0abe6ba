#pragma once

#include "VPN/ActiveInterface.h"
#include "VPN/SSIDProviderProtocol.h"

#include <memory>

namespace velmora {

// The Wi-Fi network name of the service the system ranks first; none when that service is
// not Wi-Fi (a wired link ranked above an associated Wi-Fi link gives none).
class WiFiInterfaceSSIDProvider final : public SSIDProviderProtocol {
public:
    explicit WiFiInterfaceSSIDProvider(std::shared_ptr<ActiveInterfaceProviding> activeInterfaceProvider)
        : activeInterfaceProvider(std::move(activeInterfaceProvider)) {}

    std::optional<std::string> currentSSID() const override {
        auto state = activeInterfaceProvider->currentState();
        if (state.empty()) return std::nullopt;
        return state.front().wifiSSID;
    }

    const std::shared_ptr<ActiveInterfaceProviding> activeInterfaceProvider;
};

} // namespace velmora
