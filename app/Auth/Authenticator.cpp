/*
 * Drives both kinds of sign-in to a single promise result. The web path asks for a login
 * configuration, opens the browser, waits for the callback and exchanges its token for user
 * tokens; the e-mail path sends the password directly. Both send their token request through
 * signInRequest, where a refusal can turn into a second-factor step. The outcome of a web sign-in,
 * or of a forced second-factor set-up, arrives in a later event, so its resolver is kept in
 * `seal`, which the first outcome empties.
 */
#include "Auth/Authenticator.h"

#include "API/B2BEndpoint.h"
#include "API/B2BException.h"
#include "API/RequestClosures.h"
#include "API/ServiceConstants.h"
#include "Auth/AuthenticatorError.h"
#include "VPN/ByteArrayGenerator.h"

#include "ClientAPISDK/Request.h"

#include "platform/base/Crypto.h"

namespace velmora {

using platform::Promise;
using platform::Seal;

namespace {
std::exception_ptr authError(AuthenticatorError::Case kind) { return std::make_exception_ptr(AuthenticatorError(kind)); }

// The header's value when the response carries exactly this (lower-case) name.
std::optional<std::string> exactHeader(const std::optional<clientapi::Response<clientapi::Data>>& response,
                                       const std::string& name) {
    if (!response || !response->headers) return std::nullopt;
    for (const auto& [field, value] : response->headers->fields()) {
        if (field == name) return value;
    }
    return std::nullopt;
}

// Gives false for an error of another type as well as for another B2B kind, so callers can pass in
// whatever error they hold without checking its type first.
bool isB2B(const clientapi::Error& error, B2BException::Case kind) {
    const auto* exception = clientapi::errorAs<B2BException>(error);
    return exception && exception->kind() == kind;
}
} // namespace

// The digest is taken over the raw bytes, not over their Base64 text. With 44 random bytes the
// verifier is 60 characters long (15 groups of 4, one padding sign), and the 32-byte digest gives
// a challenge of 44 characters.
Authenticator::PKCE Authenticator::PKCE::make(const std::vector<std::uint8_t>& bytes) {
    auto digest = platform::Crypto::sha256(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    return PKCE{platform::Crypto::base64Encode(std::span<const std::uint8_t>(bytes.data(), bytes.size())),
                platform::Crypto::base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size()))};
}

Authenticator::Authenticator(std::shared_ptr<OrganizationStore> organizationRepository_, std::shared_ptr<API> api_,
                             std::shared_ptr<UserAuthorizationProtocol> userAuth_,
                             std::shared_ptr<AuthUIPresenter> authUIPresenter_,
                             std::shared_ptr<AuthenticatorObserver> observer_,
                             std::shared_ptr<TwoFactorService> twoFactorService_)
    : organizationRepository(std::move(organizationRepository_)), api(std::move(api_)), userAuth(std::move(userAuth_)),
      authUIPresenter(std::move(authUIPresenter_)), observer(std::move(observer_)),
      twoFactorService(std::move(twoFactorService_)),
      randomBytes([](std::size_t count) { return ByteArrayGenerator().randomBytes(count); }) {}

// The resolver is copied out and `seal` is cleared before the promise is settled, so a handler
// that starts another sign-in from inside the rejection can store its own seal without losing it
// here. With no seal waiting the call does nothing, which makes a second, late outcome harmless to
// the first.
void Authenticator::rejectSeal(std::exception_ptr error) {
    if (!seal) return;
    auto pending = *seal;
    seal.reset();
    pending.reject(std::move(error));
}

// Keeps the same order as rejectSeal: clear first, then settle. Whichever of the two runs first
// decides the sign-in, and the other then finds no seal.
void Authenticator::fulfilSeal(AuthenticatorOutput output) {
    if (!seal) return;
    auto pending = *seal;
    seal.reset();
    pending.fulfill(output);
}

// Until the configuration has arrived, failures reject `signIn` directly. After that the sign-in
// is parked in `seal`, and the callback, the browser or cancel() decides it.
Promise<AuthenticatorOutput> Authenticator::loginWithWebAuth(const std::string& method) {
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    return Promise<AuthenticatorOutput>([&](Seal<AuthenticatorOutput> signIn) {
        auto pkce = PKCE::make(randomBytes(verifierByteCount));
        if (weakSelf.expired()) return;
        auto organizationId = organizationRepository->organizationId();
        if (!organizationId) {
            signIn.reject(authError(AuthenticatorError::Case::noOrganizationId));
            return;
        }
        // Only the challenge goes out with this request. The verifier stays in the closure until
        // the token exchange, where it shows that both requests come from the same client.
        requestclosures::response<LoginConfig>(api->b2bAuthManager,
                                               B2BEndpoint::loginConfig(*organizationId, method, pkce.challenge))
            .done([weakSelf, signIn, verifier = pkce.verifier](const std::optional<clientapi::Response<LoginConfig>>& config) {
                auto self = weakSelf.lock();
                if (!self) return;
                // A missing response, a response without data and data without an address all end
                // the same way, because there is no page to open in any of these cases.
                if (!config || !config->data || !config->data->redirectUrl) {
                    signIn.reject(authError(AuthenticatorError::Case::noRedirectUrl));
                    return;
                }
                // The order of these three steps matters. The seal must be stored first, because
                // the callback and the browser report their outcomes only through it, and the
                // observer must be registered before the page opens so that a quick return is not
                // missed.
                self->seal = signIn;
                self->observeCallback(verifier);
                self->authUIPresenter->open(*config->data->redirectUrl);
            })
            .catchError([signIn](std::exception_ptr error) { signIn.reject(error); });
    });
}

// The verifier travels inside the handler, which ties this registration to the challenge sent for
// the same sign-in. An error in the result rejects the seal, and a token goes on to the exchange.
void Authenticator::observeCallback(const std::string& verifier) {
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    observer->startObserving([weakSelf, verifier](AuthCallbackResult result) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto* error = std::get_if<std::exception_ptr>(&result)) {
            self->rejectSeal(*error);
            return;
        }
        self->exchange(std::get<std::string>(result), verifier);
    });
}

// Wraps a raw data request in a promise with three outcomes: decoded tokens, an empty value when
// an e-mail sign-in has started a forced set-up, or a rejection. The variant matters only for a
// refusal that demands that set-up.
Authenticator::TokenPromise Authenticator::signInRequest(std::shared_ptr<const clientapi::EndpointProtocol> endpoint,
                                                         Variant variant) {
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    // Named apart rather than bound: lambdas below capture the seal, which clang 14 refuses for a
    // structured binding.
    auto pending = TokenPromise::pending();
    auto promise = pending.first;
    auto resolver = pending.second;
    auto request = clientapi::Request<clientapi::Data>::make(false, std::move(endpoint));
    request->onSuccess = [resolver](std::optional<clientapi::Response<clientapi::Data>> response) {
        // An answer without a body and a body that does not decode as token data are rejected with
        // different errors, so a caller can tell them apart.
        if (!response || !response->data) {
            resolver.reject(ResponseError(ResponseError::Case::noResponseData));
            return;
        }
        auto decoded = clientapi::decodeJSON<UserAuthData>(*response->data);
        if (!decoded) {
            resolver.reject(ResponseError(ResponseError::Case::invalidResponseData));
            return;
        }
        resolver.fulfill(std::optional<UserAuthData>(std::move(*decoded)));
    };
    request->onFailure = [weakSelf, resolver, variant](std::optional<clientapi::Response<clientapi::Data>> response,
                                                       clientapi::Error error) {
        auto self = weakSelf.lock();
        if (!self) {
            // Nothing to hand a second factor to; a plain refusal still ends the request.
            bool secondFactor = isB2B(error, B2BException::Case::twoFactorAuthRequired) ||
                                isB2B(error, B2BException::Case::twoFactorSetupRequired);
            if (!secondFactor) resolver.reject(error);
            if (variant == Variant::email && isB2B(error, B2BException::Case::twoFactorSetupRequired) &&
                exactHeader(response, ServiceConstants::twoFactorSetupTokenHeader)) {
                resolver.fulfill(std::nullopt);
            }
            return;
        }
        // What a refusal means is decided in the branch, and its result is passed on unchanged,
        // including the empty value that stands for a started set-up.
        self->secondFactorBranch(response, error, variant)
            .done([resolver](const std::optional<UserAuthData>& data) { resolver.fulfill(data); })
            .catchError([resolver](std::exception_ptr failure) { resolver.reject(failure); });
    };
    // Both handlers are set before the request is executed, so an answer cannot come ahead of
    // them.
    api->b2bAuthManager->execute(request);
    return promise;
}

// Two kinds of refusal can carry a sign-in further, and each needs its own token header. A code
// request continues with the two-factor service and yields tokens; a set-up request starts the
// set-up flow. Every other case falls through to the last line.
Authenticator::TokenPromise Authenticator::secondFactorBranch(
    const std::optional<clientapi::Response<clientapi::Data>>& response, const clientapi::Error& error, Variant variant) {
    if (isB2B(error, B2BException::Case::twoFactorAuthRequired)) {
        if (auto token = exactHeader(response, ServiceConstants::twoFactorTokenHeader)) {
            // Passing the second factor without tokens is no sign-in, as for the web exchange;
            // an empty result below means only that a forced set-up was started.
            return twoFactorService->authWith(*token).then([](const std::optional<UserAuthData>& data) {
                if (!data) return TokenPromise::rejected(authError(AuthenticatorError::Case::noAuthData));
                return TokenPromise::resolved(data);
            });
        }
    } else if (isB2B(error, B2BException::Case::twoFactorSetupRequired)) {
        if (auto setupToken = exactHeader(response, ServiceConstants::twoFactorSetupTokenHeader)) {
            beginTwoFactorSetup(*setupToken);
            // The e-mail sign-in has no seal at this point, so the empty value tells login() to
            // store one. The web sign-in stored its seal before the page opened and needs no
            // answer from this promise.
            if (variant == Variant::email) return TokenPromise::resolved(std::nullopt);
            return TokenPromise::pending().first;  // the set-up flow completes the sign-in
        }
    }
    // Also reached when a second-factor refusal comes without its token header; the caller then
    // sees the original refusal.
    return TokenPromise::rejected(error);
}

// Second half of the web sign-in. It has no promise of its own to return, so each result goes to
// the seal that loginWithWebAuth stored.
void Authenticator::exchange(const std::string& exchangeToken, const std::string& verifier) {
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    signInRequest(B2BEndpoint::exchangeToken(exchangeToken, verifier), Variant::web)
        .done([weakSelf](const std::optional<UserAuthData>& data) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (data) {
                self->completeSignIn(*data);
            } else {
                self->rejectSeal(authError(AuthenticatorError::Case::noAuthData));
            }
        })
        .catchError([weakSelf](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->rejectSeal(error);
        });
}

// Having tokens does not yet complete the sign-in: the seal is fulfilled only when the session has
// started, and a failed start rejects it.
void Authenticator::completeSignIn(const UserAuthData& authData) {
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    userAuth->startSession(authData)
        .done([weakSelf](const B2BUser&) {
            if (auto self = weakSelf.lock()) self->fulfilSeal(AuthenticatorOutput::didAuth);
        })
        .catchError([weakSelf](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->rejectSeal(error);
        });
}

void Authenticator::beginTwoFactorSetup(const std::string& setupToken) {
    auto setupFlow = twoFactorService->setupFlow;
    // The flow may have no tracker; the two events are then skipped and the set-up goes on.
    if (auto tracker = setupFlow->tallyra()) {
        tracker->track("Login", "2FA setup required", "");
        tracker->track("2FA", "Open 2FA methods list", "");
    }
    // The token is handed over before beginSetup, so the flow already holds it when it starts.
    setupFlow->setSetupToken(setupToken);
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    // The set-up reports through a promise of its own without a value. Its success becomes
    // didSetup2FA on the seal and its failure rejects the seal, for the web and the e-mail sign-in
    // alike.
    auto [setup, resolver] = Promise<void>::pending();
    setupFlow->beginSetup(resolver, true);
    setup.done([weakSelf] {
            if (auto self = weakSelf.lock()) self->fulfilSeal(AuthenticatorOutput::didSetup2FA);
        })
        .catchError([weakSelf](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->rejectSeal(error);
        });
}

// Observation stops before the rejection, so a browser return that comes later no longer starts an
// exchange for the cancelled sign-in.
void Authenticator::cancel() {
    observer->stopObserving();
    rejectSeal(authError(AuthenticatorError::Case::appCancelled));
}

// Ends a waiting sign-in with the presenter's own error. Without a seal it has no effect.
void Authenticator::authUIPresenterDidFail(std::exception_ptr error) { rejectSeal(std::move(error)); }

// Accepted credentials give tokens, then a session, then didAuth. A refusal that demands a set-up
// and carries its token gives an empty value instead, the resolver moves into `seal`, and the
// result is didSetup2FA once the set-up is done.
Promise<AuthenticatorOutput> Authenticator::login(const std::string& email, const std::string& password) {
    std::weak_ptr<Authenticator> weakSelf = weak_from_this();
    auto pending = Promise<AuthenticatorOutput>::pending();
    auto promise = pending.first;
    auto signIn = pending.second;
    if (!weakSelf.lock()) return promise;
    auto organizationId = organizationRepository->organizationId();
    // A missing organization becomes a request that is already rejected, so it reaches the caller
    // through the same catchError as a refusal by the service.
    TokenPromise request = organizationId
                               ? signInRequest(B2BEndpoint::login(*organizationId, email, password), Variant::email)
                               : TokenPromise::rejected(authError(AuthenticatorError::Case::noOrganizationId));
    request
        .done([weakSelf, signIn](const std::optional<UserAuthData>& data) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!data) {
                self->seal = signIn;  // the forced set-up completes it
                return;
            }
            // The session is started here and not through completeSignIn, because that method
            // settles `seal` while this sign-in still holds its resolver itself.
            self->userAuth->startSession(*data)
                .done([signIn](const B2BUser&) { signIn.fulfill(AuthenticatorOutput::didAuth); })
                .catchError([signIn](std::exception_ptr error) { signIn.reject(error); });
        })
        .catchError([signIn](std::exception_ptr error) { signIn.reject(error); });
    return promise;
}

} // namespace velmora
