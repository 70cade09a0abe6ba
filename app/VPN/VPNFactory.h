#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/ThreatBlockConfigProvider.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/ConnectionManager.h"
#include "VPN/ReachabilityObserverProtocol.h"
#include "VPN/ReachabilityProvider.h"
#include "VPN/SSIDProviderProtocol.h"
#include "VPN/VPN.h"
#include "VPN/VPNAuthenticator.h"
#include "VPN/VPNConnectionLog.h"
#include "VPN/Wizard.h"
#include "VPN/WorkspaceStatusProvider.h"

#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"

#include <memory>
#include <mutex>

namespace velmora {

// Wires connection control together. Each of its objects is made once, on first use,
// from the ones it needs, and kept for as long as the factory lives; the application
// holds one factory, tests build fresh ones. Creation is guarded, so two threads asking
// for the same object get the same one.
class VPNFactory {
public:
    // What belongs to other parts of the application.
    struct Inputs {
        std::shared_ptr<Database> database;
        std::shared_ptr<platform::UserDefaults> defaults;        // the standard defaults when null
        std::shared_ptr<platform::Keychain> credentialsKeychain; // "com.quillon.macos.crewvane.credentials" when null
        // The three tunnel drivers.
        std::shared_ptr<VPNDriverProtocol> ikeDriver;
        std::shared_ptr<VPNDriverProtocol> openVPNDriver;
        std::shared_ptr<VPNDriverProtocol> ferrowaveDriver;
        // The application's logger: connection control's logger and the helper's.
        std::shared_ptr<VPNWrapperLogger> logger;
        std::shared_ptr<ReachabilityProvider> reachabilityProvider;
        std::shared_ptr<ReachabilityObserverProtocol> reachabilityObserver;
        std::shared_ptr<WorkspaceStatusProvider> workspaceStatusProvider;
        std::shared_ptr<SSIDProviderProtocol> ssidProvider;
        std::shared_ptr<ThreatBlockConfigProvider> threatBlockConfigProvider;
        // The local verification that gates connections to the organization's own gateways
        // (the application's LocalVPNAuthenticator): the connector and the helper ask it.
        std::shared_ptr<VPNAuthenticator> authenticator;
        std::shared_ptr<Wizard> keychainAccessIntroduction;
        std::shared_ptr<AppSettingsStorable> appSettings;  // over the standard defaults when null
    };

    explicit VPNFactory(Inputs inputs);

    std::shared_ptr<VPNConnectionLog> connectionLog();
    std::shared_ptr<VPNAuthenticator> vpnAuthenticator();
    std::shared_ptr<VPN> vpn();
    std::shared_ptr<ConnectionManager> connectionManager();
    std::shared_ptr<ConnectionHelper> connectionHelper();

    static constexpr const char* credentialsKeychainService = "com.quillon.macos.crewvane.credentials";

private:
    std::shared_ptr<VPNConnector> makeConnector();
    std::shared_ptr<VPNProfileManager> makeProfileManager();
    std::shared_ptr<VPNProtocolPicker> makeProtocolPicker();
    std::shared_ptr<UserServicesCredentialsStorageProtocol> makeCredentialsStorage();
    std::shared_ptr<UserSettingsRepository> makeUserSettingsRepository();

    Inputs inputs_;
    // Held across a creation, which may ask for other objects of the factory.
    std::recursive_mutex mutex_;
    std::shared_ptr<VPNConnectionLog> connectionLog_;
    std::shared_ptr<VPN> vpn_;
    std::shared_ptr<ConnectionManager> connectionManager_;
    std::shared_ptr<ConnectionHelper> connectionHelper_;
};

} // namespace velmora
