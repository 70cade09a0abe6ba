#pragma once

#include "API/API.h"
#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"

#include "platform/concurrency/Promise.h"

#include <functional>
#include <memory>

namespace velmora {

// Loads the member's VPN data right after sign-in: fetches the user-services credentials,
// stores them in one database write, starts a fresh Ferrowave key pair (without waiting for
// it) and then posts "didLoginNotificationKey". A failed fetch stores and posts nothing.
class AppDataLoader : public std::enable_shared_from_this<AppDataLoader> {
public:
    AppDataLoader(std::shared_ptr<API> api, std::shared_ptr<UserServicesCredentialsStorage> credentialsStorage,
                  std::shared_ptr<Database> database, std::function<void()> provideFerrowaveKeys);
    virtual ~AppDataLoader() = default;

    // Resolves on the main queue once the credentials are stored. A write that does not
    // commit rejects with its DatabaseException and posts nothing.
    virtual platform::Promise<void> loadUserServicesCredentials();

    const std::shared_ptr<API> api;
    const std::shared_ptr<UserServicesCredentialsStorage> credentialsStorage;
    const std::shared_ptr<Database> database;

protected:
    AppDataLoader() = default;  // for test doubles

private:
    std::function<void()> provideFerrowaveKeys_;
};

} // namespace velmora
