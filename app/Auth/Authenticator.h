#pragma once

#include "API/API.h"
#include "Auth/AuthenticatorListener.h"
#include "Auth/OrganizationRepository.h"
#include "Auth/UserAuthorizationProtocol.h"
#include "Auth/WebAuthUIPresenter.h"
#include "TwoFactor/TwoFactorService.h"

#include "ClientAPISDK/Response.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

enum class AuthenticatorOutput { didAuth, didSetup2FA };

// Runs a sign-in: through the service's web page with PKCE (the system browser and the
// "authCallbackReceived" callback) or with e-mail and password, with the second-factor
// branches handed to the two-factor flows. A sign-in that a later event completes waits
// in `seal`.
class Authenticator : public AuthUIPresenterDelegate, public std::enable_shared_from_this<Authenticator> {
public:
    // The PKCE pair of one web sign-in: the 44 random bytes and the SHA-256 of those bytes,
    // each in standard Base64 with padding.
    struct PKCE {
        std::string verifier;
        std::string challenge;
        static PKCE make(const std::vector<std::uint8_t>& randomBytes);
    };
    static constexpr std::size_t verifierByteCount = 44;

    Authenticator(std::shared_ptr<OrganizationStore> organizationRepository, std::shared_ptr<API> api,
                  std::shared_ptr<UserAuthorizationProtocol> userAuth, std::shared_ptr<AuthUIPresenter> authUIPresenter,
                  std::shared_ptr<AuthenticatorObserver> observer, std::shared_ptr<TwoFactorService> twoFactorService);

    platform::Promise<AuthenticatorOutput> loginWithWebAuth(const std::string& method);
    platform::Promise<AuthenticatorOutput> login(const std::string& email, const std::string& password);
    void cancel();
    void completeSignIn(const UserAuthData& authData);
    void beginTwoFactorSetup(const std::string& setupToken);
    void observeCallback(const std::string& verifier);
    void authUIPresenterDidFail(std::exception_ptr error) override;

    const std::shared_ptr<OrganizationStore> organizationRepository;
    const std::shared_ptr<API> api;
    const std::shared_ptr<UserAuthorizationProtocol> userAuth;
    const std::shared_ptr<AuthUIPresenter> authUIPresenter;
    const std::shared_ptr<AuthenticatorObserver> observer;
    const std::shared_ptr<TwoFactorService> twoFactorService;
    std::optional<platform::Seal<AuthenticatorOutput>> seal;

    // Tests replace the random source to see a failing one.
    std::function<std::vector<std::uint8_t>(std::size_t)> randomBytes;

private:
    using TokenPromise = platform::Promise<std::optional<UserAuthData>>;
    enum class Variant { web, email };

    // Sends a sign-in request whose body is token data; a refusal goes through the
    // second-factor branch.
    TokenPromise signInRequest(std::shared_ptr<const clientapi::EndpointProtocol> endpoint, Variant variant);
    TokenPromise secondFactorBranch(const std::optional<clientapi::Response<clientapi::Data>>& response,
                                    const clientapi::Error& error, Variant variant);
    void exchange(const std::string& exchangeToken, const std::string& verifier);
    void rejectSeal(std::exception_ptr error);
    void fulfilSeal(AuthenticatorOutput output);
};

} // namespace velmora
