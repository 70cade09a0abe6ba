#include "VPN/VPNDrivers.h"

#include "API/APIFactory.h"
#include "Core/LocalizedString.h"
#include "Core/SharedHelpers.h"
#include "VPN/IPInsightsManager.h"
#include "VPN/LocalGatewayRoots.h"
#include "Core/Logger/SDKLogger.h"

#include "IKEv2NetworkSDK/NEVPNManagerProtocol.h"

namespace velmora {

namespace {

// The IKEv2 tunnel has no device of its own: its address is what the gateway assigned,
// as the personal profile's connection knows it.
std::function<std::optional<std::string>()> ikev2VirtualAddress(std::weak_ptr<ikev2::IKEv2VPNManager> weak) {
    return [weak]() -> std::optional<std::string> {
        auto manager = weak.lock();
        if (!manager || !manager->vpnManager() || !manager->vpnManager()->manager()) return std::nullopt;
        auto connection = manager->vpnManager()->manager()->connection();
        return connection ? connection->virtualAddress() : std::nullopt;
    };
}

} // namespace

VPNDrivers VPNDrivers::make(Inputs inputs) {
    if (!inputs.ikeManager) inputs.ikeManager = ikev2::IKEv2VPNManager::shared();
    if (inputs.localLab) {
        try {
            auto roots = LocalGatewayRoots::load(*inputs.localLab);
            roots.trustIKEv2Root();
            if (!inputs.openVPNOptions) inputs.openVPNOptions = openvpnhelper::OpenVPNManagerOptions::defaults();
            inputs.openVPNOptions->inlineTemplateResources = std::move(roots.openVPN);
            if (inputs.logger) inputs.logger->info("[VPNDrivers] Trusting the local lab's gateway roots");
        } catch (const LocalGatewayRootsError& error) {
            if (inputs.logger) {
                inputs.logger->error(std::string("[VPNDrivers] The local lab's gateway roots cannot be used: ") + error.what());
            }
        }
    }
    if (!inputs.openVPNManager) {
        inputs.openVPNManager = openvpnhelper::OpenVPNManager::make(
            helperMachServiceName, appBundleIdentifier,
            inputs.openVPNOptions ? std::move(*inputs.openVPNOptions) : openvpnhelper::OpenVPNManagerOptions::defaults());
    }
    if (!inputs.ferrowaveManager) inputs.ferrowaveManager = ferrowave::FerrowaveManager::shared();
    if (!inputs.serialQueue) inputs.serialQueue = sharedWorkQueue();
    if (!inputs.dispatchGroup) inputs.dispatchGroup = sharedDispatchGroup();
    if (!inputs.makeIPProvider) {
        IPHelper::Options options;
        options.ikev2VirtualAddress = ikev2VirtualAddress(inputs.ikeManager);
        inputs.makeIPProvider = [options] {
            return std::make_shared<IPInsightsManager>(APIFactory::makeIPManager(), options);
        };
    }
    auto sdkLogger = inputs.logger ? std::make_shared<SDKLogger>(inputs.logger) : nullptr;

    VPNDrivers drivers;
    drivers.ike = IKEv2Driver::make(inputs.ikeManager, inputs.makeIPProvider(), localizedString("ikev2_vpn_profile_name"),
                                    inputs.serialQueue, inputs.dispatchGroup, sdkLogger);
    drivers.openVPN = OpenVPNDriver::make(inputs.openVPNManager, inputs.makeIPProvider(),
                                          localizedString("open_vpn_sideload_profile_name"), sdkLogger);
    FerrowaveDriver::Parts parts;
    parts.ferrowaveManager = inputs.ferrowaveManager;
    parts.keysProvider = inputs.keysProvider;
    parts.providerBundleIdentifier = ferrowaveProviderBundleIdentifier;
    parts.ipProvider = inputs.makeIPProvider();
    parts.profileName = localizedString("ferrowave_vpn_profile_name");
    parts.tunnelSettingsProvider = inputs.tunnelSettingsProvider;
    parts.serialQueue = inputs.serialQueue;
    parts.dispatchGroup = inputs.dispatchGroup;
    parts.sdkLogger = sdkLogger;
    parts.logger = inputs.logger;
    drivers.ferrowave = FerrowaveDriver::make(std::move(parts));
    return drivers;
}

} // namespace velmora
