#include "VPN/VPNFactory.h"

#include "Core/AppSettings.h"
#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/ServersRotator.h"

namespace velmora {

VPNFactory::VPNFactory(Inputs inputs) : inputs_(std::move(inputs)) {
    if (!inputs_.defaults) inputs_.defaults = platform::UserDefaults::standard();
    if (!inputs_.credentialsKeychain) {
        inputs_.credentialsKeychain = std::make_shared<platform::Keychain>(credentialsKeychainService);
    }
    if (!inputs_.appSettings) inputs_.appSettings = std::make_shared<AppSettings>(inputs_.defaults);
}

std::shared_ptr<UserSettingsRepository> VPNFactory::makeUserSettingsRepository() {
    auto users = std::make_shared<LocalUsersStorage>(inputs_.database);
    return std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(inputs_.database, users));
}

std::shared_ptr<UserServicesCredentialsStorageProtocol> VPNFactory::makeCredentialsStorage() {
    return std::make_shared<LocalUserServicesCredentialsStorage>(inputs_.database, inputs_.credentialsKeychain);
}

std::shared_ptr<VPNProtocolPicker> VPNFactory::makeProtocolPicker() {
    return std::make_shared<VPNProtocolPicker>(makeUserSettingsRepository(), connectionLog(), inputs_.ssidProvider);
}

std::shared_ptr<VPNConnectionLog> VPNFactory::connectionLog() {
    std::lock_guard lock(mutex_);
    if (!connectionLog_) {
        connectionLog_ = std::make_shared<VPNConnectionLog>(inputs_.defaults, inputs_.ssidProvider);
        connectionLog_->migrateIfNeeded();
    }
    return connectionLog_;
}

std::shared_ptr<VPNAuthenticator> VPNFactory::vpnAuthenticator() { return inputs_.authenticator; }

std::shared_ptr<VPN> VPNFactory::vpn() {
    std::lock_guard lock(mutex_);
    if (!vpn_) {
        vpn_ = VPN::make(inputs_.ikeDriver, inputs_.openVPNDriver, inputs_.ferrowaveDriver, makeUserSettingsRepository(),
                         inputs_.logger);
    }
    return vpn_;
}

std::shared_ptr<VPNConnector> VPNFactory::makeConnector() {
    auto services = std::make_shared<UserServicesRepository>(std::make_shared<LocalUserServicesStorage>(inputs_.database));
    auto picker = makeProtocolPicker();
    auto rotator = std::make_shared<ServersRotator>();
    return std::make_shared<VPNConnector>(VPNConnector::Parts{
        vpn(), std::make_shared<LocalUsersStorage>(inputs_.database), makeCredentialsStorage(), services,
        std::make_shared<ServersListBuilder>(), picker, rotator, connectionLog(), inputs_.reachabilityProvider,
        std::make_shared<LocalCustomDNSServersStorage>(inputs_.database), vpnAuthenticator()});
}

std::shared_ptr<VPNProfileManager> VPNFactory::makeProfileManager() {
    auto services = std::make_shared<UserServicesRepository>(std::make_shared<LocalUserServicesStorage>(inputs_.database));
    return std::make_shared<VPNProfileManager>(vpn(), std::make_shared<LocalUsersStorage>(inputs_.database),
                                               makeCredentialsStorage(), services,
                                               std::make_shared<ServersListBuilder>(), makeProtocolPicker());
}

std::shared_ptr<ConnectionManager> VPNFactory::connectionManager() {
    std::lock_guard lock(mutex_);
    if (!connectionManager_) {
        auto facade = vpn();
        auto connector = makeConnector();
        auto profiles = makeProfileManager();
        connectionManager_ = ConnectionManager::make(facade, connector, profiles);
    }
    return connectionManager_;
}

std::shared_ptr<ConnectionHelper> VPNFactory::connectionHelper() {
    std::lock_guard lock(mutex_);
    if (!connectionHelper_) {
        auto manager = connectionManager();
        connectionHelper_ = std::make_shared<ConnectionHelper>(ConnectionHelper::Parts{
            manager, vpnAuthenticator(), inputs_.workspaceStatusProvider, inputs_.keychainAccessIntroduction,
            inputs_.threatBlockConfigProvider, inputs_.reachabilityObserver, inputs_.reachabilityProvider,
            inputs_.appSettings, inputs_.logger});
    }
    return connectionHelper_;
}

} // namespace velmora
