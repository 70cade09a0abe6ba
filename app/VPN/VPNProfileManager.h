#pragma once

#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "LocalDatabase/Stores/UsersStorage.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/VPN.h"
#include "VPN/VPNProtocolPicker.h"

#include <memory>

namespace velmora {

// What the connection helper and the reconnect observers read to make or check the
// system VPN profiles: the facade and the stored credentials.
class VPNProfileManager {
public:
    VPNProfileManager(std::shared_ptr<VPN> vpn, std::shared_ptr<UsersStorageProtocol> usersStorage,
                      std::shared_ptr<UserServicesCredentialsStorageProtocol> credentialsStorage,
                      std::shared_ptr<UserServicesStorageProtocol> userServicesStorage,
                      std::shared_ptr<ServersListBuilder> serversListBuilder,
                      std::shared_ptr<VPNProtocolPicker> protocolPicker)
        : vpn(std::move(vpn)), usersStorage(std::move(usersStorage)), credentialsStorage(std::move(credentialsStorage)),
          userServicesStorage(std::move(userServicesStorage)), serversListBuilder(std::move(serversListBuilder)),
          protocolPicker(std::move(protocolPicker)) {}

    const std::shared_ptr<VPN> vpn;
    const std::shared_ptr<UsersStorageProtocol> usersStorage;
    const std::shared_ptr<UserServicesCredentialsStorageProtocol> credentialsStorage;
    const std::shared_ptr<UserServicesStorageProtocol> userServicesStorage;
    const std::shared_ptr<ServersListBuilder> serversListBuilder;
    const std::shared_ptr<VPNProtocolPicker> protocolPicker;
};

} // namespace velmora
