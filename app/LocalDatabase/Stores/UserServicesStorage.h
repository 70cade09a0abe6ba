#pragma once

#include "ClientAPISDK/UserService.h"
#include "ClientAPISDK/UserServicesCredentials.h"
#include "LocalDatabase/DatabaseConnection.h"
#include "Models/VPNCredentials.h"

#include <optional>
#include <vector>

namespace velmora {

class UserServicesStorage {
public:
    virtual ~UserServicesStorage() = default;
    virtual std::vector<clientapi::UserService> userServices() = 0;
    virtual void replaceUserServices(DatabaseConnection* connection,
                                     const std::optional<std::vector<clientapi::UserService>>& userServices) = 0;
    virtual void deleteUserServices(DatabaseConnection* connection) = 0;
};

// The VPN service of the member (what connection control and the app state ask).
class UserServicesStorageProtocol {
public:
    virtual ~UserServicesStorageProtocol() = default;
    virtual std::optional<clientapi::UserService> vpnService() = 0;
};

// Read-only view of the stored credentials.
class UserServicesCredentialsStorageProtocol {
public:
    virtual ~UserServicesCredentialsStorageProtocol() = default;
    virtual std::optional<VPNCredentials> credentials() = 0;
};

class UserServicesCredentialsStorage : public UserServicesCredentialsStorageProtocol {
public:
    // Write step: replaces the stored credentials and their keychain items.
    virtual void replaceCredentials(DatabaseConnection* connection,
                                    const std::optional<clientapi::UserServicesCredentials>& credentials) = 0;
};

} // namespace velmora
