#pragma once

#include "Auth/UserSessionDataProvider.h"
#include "Core/NotificationNames.h"
#include "LocalDatabase/Database.h"
#include "Sync/DataUpdateManager.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// A refresh manager whose data belongs to the signed-in member. It fetches only while a
// member is stored; the shape shared by the gateway list, the services, the two-factor
// methods, the organization settings and the threat-block servers is:
// - sign-in forgets the stamp and fetches at once, sign-out empties the stored rows;
// - `store` replaces every stored row in one write (with nobody signed in, by nothing);
// - after a refresh with a member stored, the manager logs `updatedLine` and posts `notification`.
template <typename Data, typename Storage>
class SessionDataUpdateManager : public DataUpdateManager<Data, Storage> {
public:
    using Base = DataUpdateManager<Data, Storage>;

    const std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
    const std::shared_ptr<Database> database;

    bool canUpdate() const override { return isSignedIn(); }

    void start() override {
        Base::start();
        this->template observe<SessionDataUpdateManager>(NotificationName::didLoginNotificationKey,
                                                         [](SessionDataUpdateManager& self, const platform::Notification&) {
                                                             self.signedIn();
                                                         });
        this->template observe<SessionDataUpdateManager>(NotificationName::didLogoutNotificationKey,
                                                         [](SessionDataUpdateManager& self, const platform::Notification&) {
                                                             self.store(std::nullopt);
                                                         });
    }

    void store(const std::optional<Data>& data) override {
        const bool signedIn = isSignedIn();
        database->write([&](DatabaseConnection* connection) {
            replace(connection, signedIn ? data : std::nullopt);
        });
    }

    void didUpdate() override {
        Base::didUpdate();
        if (!isSignedIn()) return;
        Base::logger().info(updatedLine());
        platform::NotificationCenter::defaultCenter().post(notification());
    }

protected:
    SessionDataUpdateManager(DataUpdateIdentifier identifier, std::shared_ptr<API> api, std::shared_ptr<Storage> storage,
                             std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database_,
                             std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard())
        : Base(identifier, std::move(api), std::move(storage), std::move(defaults)),
          userSessionDataProvider(std::move(provider)),
          database(std::move(database_)) {}

    bool isSignedIn() const { return userSessionDataProvider->sessionUsersStorage()->currentUser().has_value(); }

    // A sign-in asks at once, as a forced refresh without a completion does.
    void signedIn() {
        this->dropUpdateCallback();
        this->cancelTaskAndRemoveStamp();
        this->updateIfNeeded();
    }

    // The write step that makes the stored rows exactly these (none deletes them all).
    virtual void replace(DatabaseConnection* connection, const std::optional<Data>& data) = 0;
    virtual std::string updatedLine() const = 0;
    virtual const char* notification() const = 0;
};

} // namespace velmora
