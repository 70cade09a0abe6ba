#pragma once

#include "API/LocalServiceSetting.h"
#include "VPN/FerrowaveDriver.h"
#include "VPN/FerrowaveKeysProvider.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/IPAddressProvider.h"
#include "VPN/OpenVPNDriver.h"
#include "Models/TunnelSettingsProvider.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include <functional>
#include <memory>

namespace velmora {

// The three tunnel drivers over their SDK managers, built together for the application's
// VPNFactory (its ikeDriver, openVPNDriver and ferrowaveDriver inputs).
struct VPNDrivers {
    static constexpr const char* helperMachServiceName = "com.quillon.macos.crewvane.helper";
    static constexpr const char* appBundleIdentifier = "com.quillon.macos.crewvane";
    static constexpr const char* ferrowaveProviderBundleIdentifier = "com.velmora.macos.sideload.ferrowaveTunnelProvider";

    struct Inputs {
        std::shared_ptr<FerrowaveKeysProvider> keysProvider;
        std::shared_ptr<TunnelSettingsProvider> tunnelSettingsProvider;
        // The application's logger (the SDKs' too); nothing is logged when null.
        std::shared_ptr<VPNWrapperLogger> logger;
        // One per driver; a new IPInsightsManager over a new IP manager of the shared API when empty.
        std::function<std::shared_ptr<IPAddressProvider>()> makeIPProvider;
        // The SDK managers; the SDKs' shared ones (and a new OpenVPN manager) when null.
        std::shared_ptr<ikev2::IKEv2VPNManager> ikeManager;
        std::shared_ptr<openvpnhelper::OpenVPNManager> openVPNManager;
        std::shared_ptr<ferrowave::FerrowaveManager> ferrowaveManager;
        // Where a new OpenVPN manager finds the helper and the template's resources: the
        // installed places when empty.
        std::optional<openvpnhelper::OpenVPNManagerOptions> openVPNOptions;
        // The shared work queue and group when null.
        platform::QueuePtr serialQueue;
        std::optional<platform::DispatchGroup> dispatchGroup;
        // The local stand-in's gateway roots (the local-service setting's "lab"): when given,
        // the IKEv2 tunnels and their identity check trust its IKEv2 root, and a new OpenVPN
        // manager puts its certificate authority and tls-auth key in the configuration, in
        // place of the service's own. Without it nothing changes.
        std::optional<LocalServiceSetting::Lab> localLab;
    };

    static VPNDrivers make(Inputs inputs);

    std::shared_ptr<IKEv2Driver> ike;
    std::shared_ptr<OpenVPNDriver> openVPN;
    std::shared_ptr<FerrowaveDriver> ferrowave;
};

} // namespace velmora
