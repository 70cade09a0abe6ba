#pragma once

#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKLogger.h"
#include "TunnelKit/SDKContext.h"
#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"

#include <memory>
#include <optional>
#include <string>

namespace ferrowave {

// The Ferrowave SDK's process-wide settings, set once by the application before any
// other call: logger, provider bundle identifier, and the serial queue and group of the
// system VPN configuration operations (shared with the IKEv2 SDK by the application).
class FerrowaveNetworkSDKConfiguration {
public:
    static void set(std::shared_ptr<FerrowaveNetworkSDKLogger> logger);
    // The given identifier, else the shared manager's current one, else the default;
    // reloads the shared manager's profile when the identifier changed.
    static void set(const std::optional<std::string>& providerBundleIdentifier);
    static void set(platform::QueuePtr serialQueue, platform::DispatchGroup dispatchGroup);
    static void set(platform::QueuePtr serialQueue, platform::DispatchGroup dispatchGroup,
                    std::shared_ptr<FerrowaveNetworkSDKLogger> logger);

    static std::shared_ptr<FerrowaveNetworkSDKLogger> logger();
    // Created on first use: the main bundle's identifier (or "unknown") + ".packetTunnelProvider".
    static std::string providerBundleIdentifier();
    static bool isProviderBundleIdentifierSet();
    static platform::QueuePtr vpnOperationQueue();
    static platform::DispatchGroup vpnOperationGroup();
    static std::string defaultProviderBundleIdentifier();

    // What the shared core reads: module name, logger, queue, group, 10-second flows.
    static tunnelkit::SDKContextPtr context();
    // Back to the initial values (tests).
    static void reset();
};

} // namespace ferrowave
