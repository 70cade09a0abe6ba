#include "Auth/UserSessionManager.h"

#include "API/B2BEndpoint.h"
#include "API/JSONHelpers.h"
#include "API/RequestClosures.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Models/OrganizationSettingLookups.h"

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/TokensRefreshExtension.h"
#include "ClientAPISDK/TokensStorageExtension.h"
#include "ClientAPISDK/UnauthorizedRequestsHandler.h"

#include "platform/base/Crypto.h"

namespace velmora {

using platform::Promise;

namespace {
Logger& log() { return *LogFactory::sharedLogger(); }

// Holds the tokens captured for one request, so that request is authorized with them
// whatever happens to the stored ones meanwhile. It offers only the access token: with no
// tokens to renew, the pipeline never parks the request for a shared renewal (that would
// renew the member's stored session, which is already gone), and a refusal comes back here.
class CapturedTokensStorage : public clientapi::TokensStorageExtension {
public:
    explicit CapturedTokensStorage(std::optional<std::string> accessToken) : accessToken_(std::move(accessToken)) {}
    std::optional<clientapi::Tokens> tokens() const override { return std::nullopt; }
    void setTokens(std::optional<clientapi::Tokens>) override {}
    std::optional<std::string> accessToken() const override { return accessToken_; }

private:
    std::optional<std::string> accessToken_;
};

// One renewal sent exactly as the pipeline sends its shared one: on a URL session of its own
// that carries only the SDK's default headers, through no manager's adapters (no
// Authorization, none of the application's User-Agent or device headers), its failure mapped
// by the application's mapper. Nothing is parked behind it, so a renewal that cannot even be
// built fails here instead of answering the process-wide list of waiting requests.
class SessionEndRenewal final : public clientapi::UnauthorizedRequestsHandler {
public:
    using clientapi::UnauthorizedRequestsHandler::UnauthorizedRequestsHandler;

    static Promise<clientapi::Tokens> send(const std::shared_ptr<B2BAuthManager>& auth, const clientapi::Tokens& tokens) {
        auto request = auth->tokensRefresher ? auth->tokensRefresher->refreshRequest(tokens) : nullptr;
        if (!request) return Promise<clientapi::Tokens>::rejected(ResponseError(ResponseError::Case::invalidResponseData));
        auto handler = std::make_shared<SessionEndRenewal>(nullptr, auth->configuration, nullptr, auth->tokensRefresher,
                                                           auth->exceptionMapper);
        auto [promise, seal] = Promise<clientapi::Tokens>::pending();
        handler->seal_ = seal;
        // The callbacks keep the handler (and its session) until the renewal has answered.
        request->onSuccess = [seal = seal, handler](std::optional<clientapi::Response<clientapi::Tokens>> received) {
            if (!received || !received->data) {
                seal.reject(ResponseError(ResponseError::Case::invalidResponseData));
                return;
            }
            seal.fulfill(*received->data);
        };
        request->onFailure = [seal = seal, handler](std::optional<clientapi::Response<clientapi::Data>>, clientapi::Error error) {
            seal.reject(error);
        };
        handler->sendRefreshRequest(std::move(request));
        return promise;
    }

    void didFailRefreshingTokens(const clientapi::Error& error) override {
        if (!seal_) return;
        if (error) {
            seal_->reject(error);
        } else {
            seal_->reject(ResponseError(ResponseError::Case::invalidResponseData));
        }
    }

private:
    std::optional<platform::Seal<clientapi::Tokens>> seal_;
};

bool isUnauthorized(const std::exception_ptr& error) {
    const auto* exception = clientapi::errorAs<clientapi::ClientAPIException>(error);
    return exception && exception->kind() == clientapi::ClientAPIException::Case::unauthorizedException;
}
} // namespace

UserSessionManager::UserSessionManager(Dependencies dependencies_) : dependencies(std::move(dependencies_)) {}

std::shared_ptr<UserSessionManager> UserSessionManager::make(Dependencies dependencies) {
    std::shared_ptr<UserSessionManager> manager(new UserSessionManager(std::move(dependencies)));
    manager->reconcileAtLaunch();
    return manager;
}

void UserSessionManager::reconcileAtLaunch() {
    auto member = dependencies.usersStorage->currentUser();
    auto tokens = dependencies.tokensStorage->retrieveTokens();
    if (!member && tokens) {
        dependencies.tokensStorage->setTokens(std::nullopt);
    } else if (member && !tokens) {
        logout(false);
        log().error("[UserSessionManager] Tokens does not exist. Logging out.");
    } else if (member && tokens) {
        log().info("[UserSessionManager] Will skip user location update because DSP Location specific policy is enabled");
    }
    std::weak_ptr<UserSessionManager> weakSelf = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    refreshExpiryObserver_ = center.addObserver(NotificationName::refreshTokensDidExpireNotificationKey,
                                                [weakSelf](const platform::Notification&) {
                                                    if (auto self = weakSelf.lock()) self->onRefreshTokenDidExpire();
                                                });
    didLoginObserver_ = center.addObserver(NotificationName::didLoginNotificationKey, [weakSelf](const platform::Notification&) {
        if (auto self = weakSelf.lock()) self->onDidLoginWithNotification();
    });
}

void UserSessionManager::onRefreshTokenDidExpire() { logout(false); }

void UserSessionManager::onDidLoginWithNotification() {
    log().info("[UserSessionManager] Will skip user location update because DSP Location specific policy is enabled");
}

SessionReadiness UserSessionManager::hasCheckedDSPCompliance() const {
    auto member = dependencies.usersStorage->currentUser();
    if (!member) return SessionReadiness::noUser;
    if (member->showTermsOfService && !dependencies.userSettingsStorage->currentSettings().termsOfServiceAccepted) {
        return SessionReadiness::termsOfServicePending;
    }
    return dependencies.appSettings->hasCheckedDSPCompliance() ? SessionReadiness::ready : SessionReadiness::postureCheckPending;
}

void UserSessionManager::discardPartialSession() {
    dependencies.tokensStorage->setTokens(std::nullopt);
    dependencies.database->write([this](DatabaseConnection* connection) { dependencies.usersStorage->deleteAll(connection); });
    dependencies.database->write(
        [this](DatabaseConnection* connection) { dependencies.organizationSettingsStorage->deleteOrganizationSettings(connection); });
    dependencies.appSettings->setMqttClientId(std::nullopt);
    dependencies.appSettings->setHasCheckedDSPCompliance(false);
}

Promise<B2BUser> UserSessionManager::startSession(const UserAuthData& authData) {
    auto self = shared_from_this();
    dependencies.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, authData.token, authData.renewToken));
    auto member = std::make_shared<B2BUser>();
    return requestCurrentUser(dependencies.api)
        .then([self, member](const B2BUser& received) {
            *member = received;
            self->dependencies.database->write([&](DatabaseConnection* connection) {
                self->dependencies.usersStorage->replaceUser(connection, received);
            });
            self->dependencies.appSettings->setMqttClientId(hmacSHA256Hex(received.identifier, platform::Crypto::uuidString()));
            return fetchOrganizationSettings(self->dependencies.api);
        })
        .then([self, member](const std::optional<clientapi::Response<std::vector<OrganizationSetting>>>& response) {
            std::optional<std::vector<OrganizationSetting>> settings;
            if (response) settings = response->data;
            self->dependencies.database->write([&](DatabaseConnection* connection) {
                self->dependencies.organizationSettingsStorage->replaceOrganizationSettings(connection, settings);
            });
            platform::NotificationCenter::defaultCenter().post(NotificationName::didAuthenticateNotificationKey);
            // Without settings, or with posture switched on, the posture check comes first.
            const bool postureFirst = !settings || isDeviceSecurityPostureEnabled(*settings);
            if (postureFirst) return Promise<B2BUser>::resolved(*member);
            self->dependencies.appSettings->setHasCheckedDSPCompliance(true);
            return self->dependencies.appDataLoader->loadUserServicesCredentials().map([member] { return *member; });
        })
        .recover([self](std::exception_ptr error) -> Promise<B2BUser> {
            // The service has issued these tokens already: revoke them there before they
            // are forgotten here, or they stay valid with nobody holding them.
            if (auto issued = self->dependencies.tokensStorage->retrieveTokens()) self->revokeTokens(issued);
            self->discardPartialSession();
            return Promise<B2BUser>::rejected(error);
        });
}

void UserSessionManager::revokeTokens(const std::optional<clientapi::Tokens>& tokens) {
    // Managers of their own on the sign-in host, authorized with the tokens taken before
    // they were cleared here.
    const auto& auth = dependencies.api->b2bAuthManager;
    auto managerWith = [auth](std::optional<std::string> accessToken) {
        return std::make_shared<B2BAuthManager>(auth->configuration,
                                                std::make_shared<CapturedTokensStorage>(std::move(accessToken)),
                                                auth->tokensRefresher, auth->exceptionMapper, auth->extensions);
    };
    auto revoke = [managerWith](std::optional<std::string> accessToken) {
        auto manager = managerWith(std::move(accessToken));
        return requestclosures::response<clientapi::Data>(manager, B2BEndpoint::deleteTokens()).ensure([manager] {});
    };
    revoke(tokens ? tokens->token : std::nullopt)
        .recover([auth, revoke, tokens](std::exception_ptr error) {
            // An expired access token cannot end the session; a renewed one can. The renewed
            // tokens serve this one request and are never stored: the member is signed out.
            if (!isUnauthorized(error) || !tokens || !tokens->refreshToken) {
                return ResponsePromise<clientapi::Data>::rejected(error);
            }
            return SessionEndRenewal::send(auth, *tokens).then([revoke](const clientapi::Tokens& renewed) {
                return revoke(renewed.token);
            });
        })
        .done([](const auto&) { log().info("[UserSessionManager] did logout remotely (API)"); })
        .catchError([](std::exception_ptr) { log().error("[UserSessionManager] did fail to logout remotely (API)"); });
}

void UserSessionManager::logout(bool initiatedByUser) {
    if (!dependencies.usersStorage->currentUser()) return;
    if (initiatedByUser) revokeTokens(dependencies.tokensStorage->retrieveTokens());
    auto& db = *dependencies.database;
    db.write([this](DatabaseConnection* c) { dependencies.usersStorage->deleteAll(c); });
    db.write([this](DatabaseConnection* c) { dependencies.userServicesStorage->deleteUserServices(c); });
    dependencies.tokensStorage->setTokens(std::nullopt);
    db.write([this](DatabaseConnection* c) { dependencies.credentialsStorage->replaceCredentials(c, std::nullopt); });
    db.write([this](DatabaseConnection* c) { dependencies.organizationSettingsStorage->deleteOrganizationSettings(c); });
    db.write([this](DatabaseConnection* c) { dependencies.twoFactorConfigurationStorage->deleteAuthMethods(c); });
    dependencies.appSettings->resetUserDefaults();
    try {
        if (dependencies.passcodeStorage) dependencies.passcodeStorage->removePasscode();
    } catch (...) {
        // A passcode that cannot be removed does not stop the logout.
    }
    if (dependencies.ferrowaveKeysManager) dependencies.ferrowaveKeysManager->reset();
    db.write([this](DatabaseConnection* c) { dependencies.dspRulesSetStorage->deleteRulesSet(c); });
    db.write([this](DatabaseConnection* c) { dependencies.dspComplianceStorage->deleteComplianceStatus(c); });
    if (dependencies.analytics) {
        dependencies.analytics->track("Account", "Log out",
                                      initiatedByUser ? "Logout initiated by user" : "Logout initiated by app");
    }
    platform::NotificationCenter::defaultCenter().post(NotificationName::didLogoutNotificationKey);
}

} // namespace velmora
