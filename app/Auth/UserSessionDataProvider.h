#pragma once

#include "LocalDatabase/Stores/UsersStorage.h"

#include <memory>

namespace velmora {

enum class SessionReadiness { noUser, termsOfServicePending, postureCheckPending, ready };

// What the refresh managers and the posture service read of the session.
class UserSessionDataProvider {
public:
    virtual ~UserSessionDataProvider() = default;
    // The stored member (a member is signed in when it holds one).
    virtual std::shared_ptr<UsersStorageProtocol> sessionUsersStorage() const = 0;
    // True while the member's location is being refreshed; the gateway list waits for it.
    virtual bool updatingUserLocation() const = 0;
    virtual SessionReadiness hasCheckedDSPCompliance() const = 0;
};

} // namespace velmora
