#pragma once

#include "API/API.h"
#include "Auth/SessionNeighbours.h"
#include "API/TokensStorage.h"
#include "Core/AnalyticsTracker.h"
#include "Auth/UserSessionDataProvider.h"
#include "Auth/UserAuthorizationProtocol.h"
#include "Core/AppSettings.h"
#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/PostureStorages.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "LocalDatabase/Stores/UserSettingsStorage.h"
#include "LocalDatabase/Stores/UsersStorage.h"

#include "platform/concurrency/NotificationCenter.h"

#include <atomic>
#include <memory>

namespace velmora {

// The signed-in member's session: started from a sign-in's tokens, ended by logout, kept
// consistent with the stored tokens at launch.
class UserSessionManager : public UserAuthorizationProtocol,
                           public UserSessionDataProvider,
                           public std::enable_shared_from_this<UserSessionManager> {
public:
    struct Dependencies {
        std::shared_ptr<API> api;
        std::shared_ptr<AppSettings> appSettings;
        std::shared_ptr<Database> database;
        std::shared_ptr<UsersStorage> usersStorage;
        std::shared_ptr<UserServicesStorage> userServicesStorage;
        std::shared_ptr<TokensStorage> tokensStorage;
        std::shared_ptr<UserServicesCredentialsStorage> credentialsStorage;
        std::shared_ptr<OrganizationSettingsStorage> organizationSettingsStorage;
        std::shared_ptr<TwoFactorConfigurationStorage> twoFactorConfigurationStorage;
        std::shared_ptr<PasscodeStorage> passcodeStorage;
        std::shared_ptr<UserSettingsStorage> userSettingsStorage;
        std::shared_ptr<DSPRulesSetStorage> dspRulesSetStorage;
        std::shared_ptr<DSPComplianceStorage> dspComplianceStorage;
        std::shared_ptr<AppDataLoader> appDataLoader;
        std::shared_ptr<FerrowaveKeysManagerProtocol> ferrowaveKeysManager;  // optional
        std::shared_ptr<AnalyticsTracker> analytics;                         // optional
    };

    // Reconciles the stored member with the stored tokens and starts observing.
    static std::shared_ptr<UserSessionManager> make(Dependencies dependencies);

    SessionReadiness hasCheckedDSPCompliance() const override;
    std::shared_ptr<UsersStorageProtocol> sessionUsersStorage() const override { return dependencies.usersStorage; }
    bool updatingUserLocation() const override { return updatingUserLocation_.load(); }
    // Set by the location refresh while it runs.
    void setUpdatingUserLocation(bool value) { updatingUserLocation_.store(value); }
    platform::Promise<B2BUser> startSession(const UserAuthData& authData) override;
    void logout(bool initiatedByUser);

    void onRefreshTokenDidExpire();
    void onDidLoginWithNotification();

    const Dependencies dependencies;

private:
    explicit UserSessionManager(Dependencies dependencies);
    void reconcileAtLaunch();
    // Undoes what a failed session start stored, so no half session survives it.
    void discardPartialSession();
    // Asks the service to revoke the tokens on the sign-in host. A refusal of an expired
    // access token renews it once with the renew token and asks again with the new one; it
    // is never held for the shared renewal, each request ends by its time-out at the latest,
    // and the outcome is only logged.
    void revokeTokens(const std::optional<clientapi::Tokens>& tokens);

    platform::ObserverToken refreshExpiryObserver_;
    platform::ObserverToken didLoginObserver_;
    std::atomic<bool> updatingUserLocation_{false};
};

} // namespace velmora
