/*
 * Runs the real authenticator, session manager and two-factor service against scripted hosts,
 * covering browser and e-mail sign-in, token renewal, logout and the check made at launch. A
 * typical test scripts answers, starts an operation, waits for a visible effect such as an opened
 * URL or a shown screen, then plays the browser's or the member's part and lets the promise
 * settle. It then compares the outcome with the stores, the recorded requests and the
 * notifications. Tokens and members meant to be found at launch are stored before
 * `UserSessionManager::make`, which reconciles them at once. Work on the main queue advances only
 * while a test runs the loop.
 */
#include "SignInTestSupport.h"

#include "API/B2BException.h"
#include "API/B2BUserAgentExtension.h"
#include "API/RequestClosures.h"
#include "Auth/AuthenticatorError.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace velmora::signintest {
namespace {

using testsupport::ScriptedResponse;

// How often a line has been logged so far (the log outlives a single test).
size_t logLines(const std::string& line) {
    const auto text = apitest::allLogText();
    size_t count = 0;
    // Counts occurrences that do not overlap, since the search resumes after the whole match:
    // "aba" is found once in "ababa". `line` must not be empty, or the position would stop
    // advancing.
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++count;
    return count;
}

// The tokens are put into the JSON text as they are, so they must not contain quotes or
// backslashes.
ScriptedResponse tokensResponse(const std::string& access, const std::string& renew) {
    return ScriptedResponse::json(200, R"({"token":")" + access + R"(","renew_token":")" + renew + R"("})");
}

// A 403 answer whose body carries the service's error code. The optional header hands over a
// two-factor token: `refusal(1040, "x-2fa-token", "t2")` leads to code entry with "t2", while
// `refusal(1002)` adds no header and ends as invalid credentials.
ScriptedResponse refusal(int code, const std::string& header = "", const std::string& value = "") {
    auto response = ScriptedResponse::json(403, R"({"code":)" + std::to_string(code) + R"(,"message":"no"})");
    if (!header.empty()) response.headers.add(header, value);
    return response;
}

// Tests wait for this line as the sign that the remote revocation was answered, since that work
// goes on after the local logout or the failed sign-in is over.
constexpr const char* kRemoteLogout = "[UserSessionManager] did logout remotely (API)";

class WebSignInTest : public SignInFixture {};

// Follows the browser path from end to end: the first request yields the address to open, a
// notification stands in for the browser's return, the exchange yields tokens, and the session
// start fetches the member and settings.
TEST_F(WebSignInTest, BrowserCallbackExchangeStoresTheSessionAndLogsIn) {
    secrets = {"web-access-token-secret", "web-renew-token-secret", "EXCHANGE-secret-1"};
    settings->setOrganizationId("acme");
    scriptSession();
    loopback.auth.respond("POST", "/v2/oauth",
                          ScriptedResponse::json(200, R"({"redirect_url":"https://sso.example/login?state=1"})"));
    loopback.auth.respond("POST", "/v2/oauth/exchange", tokensResponse(secrets[0], secrets[1]));
    int didLogin = 0, didAuthenticate = 0;
    auto loginObserver = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::didLoginNotificationKey, [&](const platform::Notification&) { ++didLogin; });
    auto authObserver = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::didAuthenticateNotificationKey, [&](const platform::Notification&) { ++didAuthenticate; });

    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);
    auto signIn = authenticator->loginWithWebAuth("google");
    // The sign-in cannot settle yet, so the test waits for the opened address instead. The
    // callback is posted only after that, when the authenticator is waiting for it.
    ASSERT_TRUE(apitest::runUntil([&] { return !opener->opened.empty(); }));
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://sso.example/login?state=1"});
    // `seal` holds a value while the sign-in waits for the outside world, and is empty again once
    // the sign-in has finished.
    ASSERT_TRUE(authenticator->seal);

    // Kept until the exchange has been made, because its challenge can be checked only against the
    // verifier sent later.
    auto config = nlohmann::json::parse(loopback.auth.requests("/v2/oauth").front().body);
    EXPECT_EQ(config["organization_identifier"], "acme");
    EXPECT_EQ(config["method"], "google");
    EXPECT_EQ(config["platform"], "macos");
    EXPECT_EQ(config["target"], "platform");

    platform::NotificationCenter::defaultCenter().post(NotificationName::authCallbackReceived, {},
                                                       platform::UserInfo{{"exchange_token", secrets[2]}});
    ASSERT_TRUE(settle(signIn));
    ASSERT_TRUE(signIn.isFulfilled()) << "sign-in failed";
    EXPECT_EQ(*signIn.value(), AuthenticatorOutput::didAuth);
    EXPECT_FALSE(authenticator->seal);

    auto exchange = nlohmann::json::parse(loopback.auth.requests("/v2/oauth/exchange").front().body);
    EXPECT_EQ(exchange["exchange_token"], secrets[2]);
    std::string verifier = exchange["verifier"];
    // The verifier is created during the run, so it joins the list now for the log check in the
    // destructor.
    secrets.push_back(verifier);
    // The challenge is the hash of the decoded bytes, not of the base64 text that is sent. The 44
    // random bytes travel as 60 characters, and their 32-byte SHA-256 digest as 44 characters;
    // hashing the text instead would give a different challenge.
    auto raw = platform::Crypto::base64Decode(verifier);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 44u);
    auto digest = platform::Crypto::sha256(std::span<const std::uint8_t>(raw->data(), raw->size()));
    EXPECT_EQ(config["challenge"], platform::Crypto::base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size())));

    auto stored = tokens->retrieveTokens();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, secrets[0]);
    EXPECT_EQ(stored->refreshToken, secrets[1]);
    ASSERT_TRUE(users->currentUser());
    EXPECT_EQ(users->currentUser()->identifier, "member-1");
    EXPECT_EQ(settings->mqttClientId()->size(), 64u);
    // The default settings from `scriptSession` switch the posture check off, so the session is
    // ready at once and the loader runs.
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::ready);
    EXPECT_EQ(didAuthenticate, 1);
    // `FakeAppDataLoader` posts this notification itself, so one load and one notification
    // together show that the session start posted no second one.
    EXPECT_EQ(didLogin, 1);
    EXPECT_EQ(loader->calls, 1);
    // The member's requests carry the new access token.
    EXPECT_EQ(loopback.service.requests("/v1/settings").front().header("Authorization"), basic(secrets[0]));
}

// A callback that carries other data but no `exchange_token` is an answer too: it rejects the
// sign-in instead of leaving it waiting.
TEST_F(WebSignInTest, CallbackWithoutExchangeTokenEndsTheSignInAndLaterCallbacksAreIgnored) {
    settings->setOrganizationId("acme");
    loopback.auth.respond("POST", "/v2/oauth", ScriptedResponse::json(200, R"({"redirect_url":"https://sso.example/"})"));
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);
    auto signIn = authenticator->loginWithWebAuth("okta");
    ASSERT_TRUE(apitest::runUntil([&] { return !opener->opened.empty(); }));
    platform::NotificationCenter::defaultCenter().post(NotificationName::authCallbackReceived, {},
                                                       platform::UserInfo{{"code", std::string("x")}});
    ASSERT_TRUE(settle(signIn));
    const auto* error = clientapi::errorAs<AuthenticatorError>(signIn.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AuthenticatorError::Case::invalidCallback);
    // A well-formed callback now comes too late. Draining the queue gives a wrongly started
    // exchange the chance to run before the request count is read.
    platform::NotificationCenter::defaultCenter().post(NotificationName::authCallbackReceived, {},
                                                       platform::UserInfo{{"exchange_token", std::string("late")}});
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(loopback.auth.requestCount("/v2/oauth/exchange"), 0u);
}

// Three attempts on one authenticator, each getting one stage further before it fails. This also
// shows that a failed sign-in leaves the authenticator usable for the next.
TEST_F(WebSignInTest, FailuresBeforeTheBrowser) {
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);
    // No organization has been set, since the fixture cleared the user defaults, so the attempt is
    // rejected with `noOrganizationId`.
    auto noOrganization = authenticator->loginWithWebAuth("google");
    ASSERT_TRUE(settle(noOrganization));
    EXPECT_EQ(clientapi::errorAs<AuthenticatorError>(noOrganization.error())->kind(), AuthenticatorError::Case::noOrganizationId);

    settings->setOrganizationId("acme");
    // The answer is valid JSON with status 200 but lacks `redirect_url`; success of the request
    // alone is not enough to go on.
    loopback.auth.respond("POST", "/v2/oauth", ScriptedResponse::json(200, "{}"));
    auto noRedirect = authenticator->loginWithWebAuth("google");
    ASSERT_TRUE(settle(noRedirect));
    EXPECT_EQ(clientapi::errorAs<AuthenticatorError>(noRedirect.error())->kind(), AuthenticatorError::Case::noRedirectUrl);

    loopback.auth.respond("POST", "/v2/oauth", ScriptedResponse::json(200, R"({"redirect_url":"https://sso.example/"})"));
    // Must be set before the sign-in starts, because the fake opener copies the flag when it is
    // asked to open the address.
    opener->succeed = false;
    auto browserFails = authenticator->loginWithWebAuth("google");
    ASSERT_TRUE(settle(browserFails));
    const auto* presenterError = clientapi::errorAs<AuthUIPresenterError>(browserFails.error());
    ASSERT_TRUE(presenterError);
    EXPECT_EQ(presenterError->kind(), AuthUIPresenterError::Case::couldNotOpenURL);
}

// Cancelling has to do two things: reject the waiting promise with `appCancelled`, and stop
// listening, so that a callback arriving afterwards does not start an exchange.
TEST_F(WebSignInTest, CancelWhileWaitingForTheCallback) {
    settings->setOrganizationId("acme");
    loopback.auth.respond("POST", "/v2/oauth", ScriptedResponse::json(200, R"({"redirect_url":"https://sso.example/"})"));
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);
    auto signIn = authenticator->loginWithWebAuth("google");
    ASSERT_TRUE(apitest::runUntil([&] { return !opener->opened.empty(); }));
    authenticator->cancel();
    ASSERT_TRUE(settle(signIn));
    EXPECT_EQ(clientapi::errorAs<AuthenticatorError>(signIn.error())->kind(), AuthenticatorError::Case::appCancelled);
    platform::NotificationCenter::defaultCenter().post(NotificationName::authCallbackReceived, {},
                                                       platform::UserInfo{{"exchange_token", std::string("late")}});
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(loopback.auth.requestCount("/v2/oauth/exchange"), 0u);
}

// The second-factor branches of a refused exchange, each handed to the two-factor flows.
TEST_F(WebSignInTest, SecondFactorBranchesOfTheExchange) {
    settings->setOrganizationId("acme");
    scriptSession();
    loopback.auth.respond("POST", "/v2/oauth", ScriptedResponse::json(200, R"({"redirect_url":"https://sso.example/"})"));
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);
    // Takes one sign-in up to the scripted exchange answer and returns its promise for the branch
    // to judge. It uses EXPECT because ASSERT returns without a value and cannot be used in a
    // lambda that returns a promise.
    auto run = [&](ScriptedResponse exchange) {
        loopback.auth.respond("POST", "/v2/oauth/exchange", exchange);
        // Opened addresses add up over the branches, so the wait is for one more than before; a
        // plain check for a non-empty list would pass at once from the second branch on.
        auto opened = opener->opened.size();
        auto signIn = authenticator->loginWithWebAuth("google");
        EXPECT_TRUE(apitest::runUntil([&] { return opener->opened.size() > opened; }));
        platform::NotificationCenter::defaultCenter().post(NotificationName::authCallbackReceived, {},
                                                           platform::UserInfo{{"exchange_token", std::string("ex")}});
        return signIn;
    };

    // Second factor demanded with a token: the real service fetches the methods, the member
    // types a code on the presenter's screen and the tokens start the session.
    secrets = {"two-factor-token", "2fa-access-token-secret", "2fa-renew-token-secret", "123456"};
    // The token from the refusal's header becomes the last part of this path, so the methods are
    // found only if the header value was passed on unchanged.
    loopback.auth.respond("GET", "/v1/2fa/configuration/two-factor-token",
                          ScriptedResponse::json(200, R"([{"method":"totp","enabled":true}])"));
    loopback.auth.respond("POST", "/v1/tokens", tokensResponse(secrets[1], secrets[2]));
    auto withToken = run(refusal(1040, "x-2fa-token", "two-factor-token"));
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->codeHandler != nullptr; }));
    EXPECT_EQ(presenter2FA->calls, std::vector<std::string>{"verify totp"});
    // Calls the handler as the screen would when the member submits a code, for the method the
    // presenter was last given.
    presenter2FA->codeHandler->verifyCode(secrets[3], *presenter2FA->shownMethod, nullptr);
    ASSERT_TRUE(settle(withToken));
    ASSERT_TRUE(withToken.isFulfilled());
    EXPECT_EQ(tokens->retrieveTokens()->token, secrets[1]);
    auto verify = loopback.auth.requests("/v1/tokens");
    ASSERT_EQ(verify.size(), 1u);
    // Verification uses the same path as a password sign-in, but its body holds key=value text, so
    // it is searched rather than parsed as JSON.
    EXPECT_NE(verify[0].body.find("method=totp"), std::string::npos);

    // The header name is matched exactly.
    auto methodsAsked = loopback.auth.requestCount("/v1/2fa/configuration/two-factor-token");
    auto wrongCase = run(refusal(1040, "X-2FA-Token", "two-factor-token"));
    ASSERT_TRUE(settle(wrongCase));
    // Without a recognised header there is no token to continue with, and the service's own error
    // reaches the caller instead of opening a two-factor screen.
    const auto* required = clientapi::errorAs<B2BException>(wrongCase.error());
    ASSERT_TRUE(required);
    EXPECT_EQ(required->kind(), B2BException::Case::twoFactorAuthRequired);
    EXPECT_EQ(loopback.auth.requestCount("/v1/2fa/configuration/two-factor-token"), methodsAsked);

    // The second factor passed without tokens: no sign-in.
    presenter2FA->codeHandler.reset();
    loopback.auth.respond("GET", "/v1/2fa/configuration/t2", ScriptedResponse::json(200, R"([{"method":"totp","enabled":true}])"));
    // Status 200 with an empty body means the code was accepted but no tokens came, which must end
    // in `noAuthData` rather than in a session.
    loopback.auth.respond("POST", "/v1/tokens", ScriptedResponse::json(200, ""));
    auto noTokens = run(refusal(1040, "x-2fa-token", "t2"));
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->codeHandler != nullptr; }));
    presenter2FA->codeHandler->verifyCode("111111", *presenter2FA->shownMethod, nullptr);
    ASSERT_TRUE(settle(noTokens));
    ASSERT_TRUE(noTokens.isRejected());
    ASSERT_TRUE(clientapi::errorAs<AuthenticatorError>(noTokens.error()));
    EXPECT_EQ(clientapi::errorAs<AuthenticatorError>(noTokens.error())->kind(), AuthenticatorError::Case::noAuthData);

    // Set-up demanded: the sign-in waits for the set-up flow, started forced with the token.
    tallyra->events.clear();
    auto setup = run(refusal(1042, "x-2fa-setup-token", "setup-token"));
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->chooseHandler != nullptr; }));
    // Lets queued work run first. If the sign-in settled too early, that would show in the pending
    // check that follows.
    platform::RunLoop::drainMainQueue();
    EXPECT_TRUE(setup.isPending());
    EXPECT_EQ(twoFactor->setupFlow->setupToken(), std::optional<std::string>("setup-token"));
    EXPECT_EQ(tallyra->events, (std::vector<std::string>{"Login|2FA setup required|", "2FA|Open 2FA methods list|"}));
    EXPECT_EQ(presenter2FA->calls.back(), "choose forced");
}

class EmailSignInTest : public SignInFixture {};

// E-mail sign-in through the real two-factor service: the second factor, a forced set-up
// finished with recovery codes, and a verification answer without tokens.
TEST_F(EmailSignInTest, SecondFactorAndForcedSetUpEndToEnd) {
    // By position: the two-factor token, the access and renew tokens, the SMS login code, the
    // set-up token, the SMS set-up code and the two recovery codes. The code below refers to them
    // by index.
    secrets = {"email-2fa-token", "email-2fa-access-secret", "email-2fa-renew-secret", "246810", "setup-token-secret",
               "135790", "rc-first-code", "rc-second-code"};
    settings->setOrganizationId("acme");
    scriptSession();
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);

    // Sign-in and code verification post to the same path. The refusal is queued for the sign-in,
    // and the tokens are scripted further down, once the code screen shows that the refusal has
    // been used.
    loopback.auth.enqueue("POST", "/v1/tokens", refusal(1040, "x-2fa-token", secrets[0]));
    loopback.auth.respond("GET", "/v1/2fa/configuration/" + secrets[0],
                          ScriptedResponse::json(200, R"([{"method":"sms","enabled":true}])"));
    // Choosing SMS needs a request that sends the code; the totp branch of the browser test has no
    // counterpart to it.
    loopback.auth.respond("POST", "/v1/2fa/sms", ScriptedResponse::json(200, "{}"));
    auto signIn = authenticator->login("ada@acme.io", "pw");
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->codeHandler != nullptr; }));
    EXPECT_EQ(presenter2FA->calls, std::vector<std::string>{"verify sms"});
    loopback.auth.respond("POST", "/v1/tokens", tokensResponse(secrets[1], secrets[2]));
    presenter2FA->codeHandler->verifyCode(secrets[3], *presenter2FA->shownMethod, nullptr);
    ASSERT_TRUE(settle(signIn));
    ASSERT_TRUE(signIn.isFulfilled());
    EXPECT_EQ(*signIn.value(), AuthenticatorOutput::didAuth);
    EXPECT_EQ(tokens->retrieveTokens()->token, secrets[1]);
    // The whole list is compared, so a missing, repeated or reordered event fails the test. The
    // tracker is new with the fixture and nothing needs clearing before.
    EXPECT_EQ(tallyra->events,
              (std::vector<std::string>{"Login|2FA auth required|", "2FA|Open login with 2FA code prompt|Open login with 2FA code prompt using method: `sms`",
                                        "2FA|Login with 2FA|2FA code verification successful using method: `sms`"}));

    // Forced set-up by SMS: recovery codes, then the member leaves them and is signed out.
    loopback.auth.respond("POST", "/v1/tokens", refusal(1042, "x-2fa-setup-token", secrets[4]));
    loopback.service.respond("POST", "/v1/users/current/2fa/sms/verification", ScriptedResponse::json(200, "{}"));
    loopback.service.respond("POST", "/v1/users/current/2fa/sms",
                             ScriptedResponse::json(200, R"({"recovery_codes":[{"code":"rc-first-code"},{"code":"rc-second-code"}]})"));
    auto setup = authenticator->login("ada@acme.io", "pw");
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->chooseHandler != nullptr; }));
    presenter2FA->chooseHandler->chooseSMSMethod();
    // Checked without running the loop: choosing the SMS method shows the phone number screen
    // within the same call. The SMS code screen depends on a request and has to be waited for.
    ASSERT_TRUE(presenter2FA->phoneHandler);
    presenter2FA->phoneHandler->sendVerificationCode("+37060000000", nullptr);
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->smsHandler != nullptr; }));
    presenter2FA->smsHandler->verifySMSCode(secrets[5], nullptr);
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->recoveryHandler != nullptr; }));
    // The second factor is already set up here, yet the sign-in stays open until the member leaves
    // the recovery codes.
    EXPECT_TRUE(setup.isPending());
    // Both set-up steps go to the service host, once each, and both carry the token from the
    // refusal in the set-up header.
    for (const auto& path : {"/v1/users/current/2fa/sms/verification", "/v1/users/current/2fa/sms"}) {
        auto sent = loopback.service.requests(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].header("X-2Fa-Setup-Token"), std::optional<std::string>(secrets[4])) << path;
    }
    presenter2FA->recoveryHandler->completeSetup();
    ASSERT_TRUE(settle(setup));
    ASSERT_TRUE(setup.isFulfilled());
    // The result differs from `didAuth`, so the caller can tell a completed set-up from a started
    // session.
    EXPECT_EQ(*setup.value(), AuthenticatorOutput::didSetup2FA);
    EXPECT_EQ(presenter2FA->calls.back(), "close and sign out");

    // A verification answer without tokens ends the sign-in with noAuthData.
    presenter2FA->codeHandler.reset();
    // The set-up refusal is still the standing answer for this path. The queued answer is taken
    // ahead of it, so this sign-in goes to code entry instead.
    loopback.auth.enqueue("POST", "/v1/tokens", refusal(1040, "x-2fa-token", secrets[0]));
    auto empty = authenticator->login("ada@acme.io", "pw");
    ASSERT_TRUE(apitest::runUntil([&] { return presenter2FA->codeHandler != nullptr; }));
    // Scripted only after the code screen has appeared. At that point the sign-in request has its
    // answer, and this one can go only to the verification.
    loopback.auth.respond("POST", "/v1/tokens", ScriptedResponse::json(200, ""));
    presenter2FA->codeHandler->verifyCode("999999", *presenter2FA->shownMethod, nullptr);
    ASSERT_TRUE(settle(empty));
    ASSERT_TRUE(empty.isRejected());
    ASSERT_TRUE(clientapi::errorAs<AuthenticatorError>(empty.error()));
    EXPECT_EQ(clientapi::errorAs<AuthenticatorError>(empty.error())->kind(), AuthenticatorError::Case::noAuthData);
}

// The sign-in is fulfilled although the session is not ready yet. Starting a session and passing
// the posture check are separate steps, and app data is loaded only after the second.
TEST_F(EmailSignInTest, PasswordSignInStartsTheSession) {
    secrets = {"email-access-token-secret", "email-renew-token-secret", "Pa55word-secret"};
    settings->setOrganizationId("acme");
    scriptSession("");  // no settings: the posture check comes first
    loopback.auth.respond("POST", "/v1/tokens", tokensResponse(secrets[0], secrets[1]));
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);
    auto signIn = authenticator->login("ada@acme.io", secrets[2]);
    ASSERT_TRUE(settle(signIn));
    ASSERT_TRUE(signIn.isFulfilled());
    auto body = nlohmann::json::parse(loopback.auth.requests("/v1/tokens").front().body);
    // Comparing the complete object also catches a field sent in addition to the three expected
    // ones.
    EXPECT_EQ(body, (nlohmann::json{{"organization", "acme"}, {"email", "ada@acme.io"}, {"password", secrets[2]}}));
    EXPECT_EQ(tokens->retrieveTokens()->token, secrets[0]);
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::postureCheckPending);
    EXPECT_EQ(loader->calls, 0);
}

// Three sign-ins end without a session: a refused password, an answer that cannot be decoded, and
// a set-up that is cancelled. The last check confirms that no tokens were stored along the way.
TEST_F(EmailSignInTest, RefusalsAndTheSetUpBranch) {
    settings->setOrganizationId("acme");
    auto session = UserSessionManager::make(dependencies);
    auto authenticator = makeAuthenticator(session);

    loopback.auth.respond("POST", "/v1/tokens", refusal(1002));
    auto wrong = authenticator->login("ada@acme.io", "nope");
    ASSERT_TRUE(settle(wrong));
    EXPECT_EQ(clientapi::errorAs<B2BException>(wrong.error())->kind(), B2BException::Case::invalidCredentials);

    // The status says success, so the failure comes from decoding and is reported as a
    // `ResponseError`, not as a service refusal.
    loopback.auth.respond("POST", "/v1/tokens", ScriptedResponse::json(200, "not json"));
    auto undecodable = authenticator->login("ada@acme.io", "pw");
    ASSERT_TRUE(settle(undecodable));
    EXPECT_EQ(clientapi::errorAs<ResponseError>(undecodable.error())->kind(), ResponseError::Case::invalidResponseData);

    loopback.auth.respond("POST", "/v1/tokens", refusal(1042, "x-2fa-setup-token", "setup-1"));
    auto setup = authenticator->login("ada@acme.io", "pw");
    // A filled `seal` shows that the refusal has arrived and the set-up is under way, so the
    // cancel below hits a waiting sign-in rather than a running request.
    ASSERT_TRUE(apitest::runUntil([&] { return authenticator->seal.has_value(); }));
    EXPECT_TRUE(setup.isPending());
    authenticator->cancel();
    ASSERT_TRUE(settle(setup));
    EXPECT_EQ(clientapi::errorAs<AuthenticatorError>(setup.error())->kind(), AuthenticatorError::Case::appCancelled);
    EXPECT_FALSE(tokens->retrieveTokens());
}

TEST_F(EmailSignInTest, AFailedSessionStartLeavesNothingBehindAndRevokesTheIssuedTokens) {
    struct Case {
        const char* failingPath;
        bool memberServed;
    };
    // The session start is broken at two depths: in the first case the member request fails, in
    // the second the member is delivered and the settings request fails. Both must leave the same
    // empty state.
    const Case cases[] = {{"/v1/users/current", false}, {"/v1/settings", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failingPath);
        secrets = {"half-access-token-secret", "half-renew-token-secret"};
        settings->setOrganizationId("acme");
        // The hosts are shared by both cases. Clearing the record makes the count start at zero,
        // so exactly two requests are expected: the POST that issued the tokens and the DELETE
        // that revokes them.
        loopback.auth.clearRequests();
        loopback.service.respond("GET", "/v1/users/current",
                                 c.memberServed ? ScriptedResponse::json(200, memberJSON)
                                                : ScriptedResponse::json(500, R"({"code":1000})"));
        loopback.service.respond("GET", "/v1/settings", ScriptedResponse::json(400, R"({"code":1009})"));
        loopback.auth.respond("POST", "/v1/tokens", tokensResponse(secrets[0], secrets[1]));
        // The revocation is held until the sign-in has failed: the failure is not kept
        // waiting for it.
        auto gate = std::make_shared<testsupport::Gate>();
        auto revoked = ScriptedResponse::json(200, "{}");
        revoked.gate = gate;
        loopback.auth.respond("DELETE", "/v1/tokens", revoked);
        auto session = UserSessionManager::make(dependencies);
        auto authenticator = makeAuthenticator(session);
        auto signIn = authenticator->login("ada@acme.io", "pw");
        ASSERT_TRUE(settle(signIn));
        ASSERT_TRUE(signIn.isRejected());
        EXPECT_FALSE(tokens->retrieveTokens());
        EXPECT_FALSE(users->currentUser());
        EXPECT_FALSE(settings->mqttClientId());

        // The tokens the service had just issued are revoked there too, with the issued token.
        ASSERT_TRUE(loopback.auth.waitForRequests(2, std::chrono::seconds(10), "/v1/tokens"));
        auto requests = loopback.auth.requests("/v1/tokens");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, "DELETE");
        EXPECT_EQ(requests[1].header("Authorization"), basic(secrets[0]));
        auto revocations = [] {
            auto text = apitest::allLogText();
            std::size_t count = 0;
            for (auto at = text.find(kRemoteLogout); at != std::string::npos; at = text.find(kRemoteLogout, at + 1)) ++count;
            return count;
        };
        // Counted while the gate is still closed, so the line for this revocation cannot be
        // included yet and the later increase must come from it.
        auto before = revocations();
        gate->open();
        ASSERT_TRUE(apitest::runUntil([&] { return revocations() > before; }));
    }
}

class SessionTest : public SignInFixture {};

// Six requests go out with an outdated token. They must share one renewal: if each renewed for
// itself, the host would see several renewals with the same renew token. No session manager is
// involved; the API pipeline does this work.
TEST_F(SessionTest, RenewalDuringABurstRenewsOnceAndReplaysEveryRequest) {
    secrets = {"old-access-token-secret", "old-renew-token-secret", "new-access-token-secret", "new-renew-token-secret"};
    tokens->setTokens(clientapi::Tokens(std::nullopt, secrets[0], secrets[1]));
    std::string newAuthorization = basic(secrets[2]);
    // The answer depends on the token instead of on the order of requests, so it stays right
    // however the first attempts and the replays interleave.
    loopback.service.route("GET", "/v1/settings", [newAuthorization](const testsupport::RecordedRequest& request) {
        if (request.header("Authorization") == newAuthorization) return ScriptedResponse::json(200, "[]");
        return ScriptedResponse::json(401, R"({"code":1025})");
    });
    auto renewal = tokensResponse(secrets[2], secrets[3]);
    // Holding the renewal back for 200 ms leaves time for the other refusals to arrive while it is
    // running, which is the situation under test.
    renewal.delay = std::chrono::milliseconds(200);
    loopback.auth.respond("POST", "/v1/tokens/renew", renewal);

    std::vector<ResponsePromise<std::vector<OrganizationSetting>>> burst;
    for (int i = 0; i < 6; ++i) burst.push_back(fetchOrganizationSettings(loopback.api));
    ASSERT_TRUE(apitest::runUntil([&] {
        return std::all_of(burst.begin(), burst.end(), [](const auto& p) { return !p.isPending(); });
    }));
    // The route gives success to the new token alone, so a fulfilled promise proves that its
    // request finally went out with it.
    for (const auto& promise : burst) EXPECT_TRUE(promise.isFulfilled());
    EXPECT_EQ(loopback.auth.requestCount("/v1/tokens/renew"), 1u);
    auto renewBody = nlohmann::json::parse(loopback.auth.requests("/v1/tokens/renew").front().body);
    EXPECT_EQ(renewBody, (nlohmann::json{{"renew_token", secrets[1]}}));
    EXPECT_EQ(tokens->retrieveTokens()->token, secrets[2]);
    EXPECT_EQ(tokens->retrieveTokens()->refreshToken, secrets[3]);
}

TEST_F(SessionTest, RefusedRenewalLogsTheMemberOut) {
    secrets = {"stale-access-token-secret", "stale-renew-token-secret"};
    tokens->setTokens(clientapi::Tokens(std::nullopt, secrets[0], secrets[1]));
    // Tokens and member are both stored before the session manager is made. With just one of them
    // present, it would clear the state itself and there would be no session left to log out.
    database->write([&](DatabaseConnection* c) { users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, false)); });
    auto session = UserSessionManager::make(dependencies);
    loopback.service.respond("GET", "/v1/settings", ScriptedResponse::json(401, R"({"code":1025})"));
    loopback.auth.respond("POST", "/v1/tokens/renew", ScriptedResponse::json(400, R"({"code":1005})"));
    int didLogout = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::didLogoutNotificationKey, [&](const platform::Notification&) { ++didLogout; });
    auto request = fetchOrganizationSettings(loopback.api);
    ASSERT_TRUE(settle(request));
    EXPECT_TRUE(request.isRejected());
    // No further loop turn is needed: by the time the caller sees the rejection, the logout has
    // been announced and the stores are empty.
    EXPECT_EQ(didLogout, 1);
    EXPECT_FALSE(users->currentUser());
    EXPECT_FALSE(tokens->retrieveTokens());
}

TEST_F(SessionTest, LogoutClearsEverythingAndRevokesWithTheOldToken) {
    secrets = {"logout-access-token-secret", "logout-renew-token-secret"};
    tokens->setTokens(clientapi::Tokens(std::nullopt, secrets[0], secrets[1]));
    database->write([&](DatabaseConnection* c) {
        users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, false));
        // The settings store, the organization and the posture flag below are filled on purpose,
        // because an empty store after logout proves nothing unless it held something before.
        dependencies.organizationSettingsStorage->replaceOrganizationSettings(
            c, std::vector<OrganizationSetting>{OrganizationSetting("biometrics_enabled", {}, {}, {}, "true")});
    });
    settings->setOrganizationId("acme");
    settings->setHasCheckedDSPCompliance(true);
    // Holds back the answer to the revocation, so the checks on local state run while the remote
    // part is still unfinished.
    auto gate = std::make_shared<testsupport::Gate>();
    auto revoked = ScriptedResponse::json(200, "{}");
    revoked.gate = gate;
    loopback.auth.respond("DELETE", "/v1/tokens", revoked);
    auto session = UserSessionManager::make(dependencies);

    bool storesEmptyAtNotification = false;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::didLogoutNotificationKey, [&](const platform::Notification&) {
            // The stores are read inside the observer because the order matters: whoever reacts to
            // the logout notification must already find the old member's data gone.
            storesEmptyAtNotification = !users->currentUser() && !tokens->retrieveTokens() &&
                                        dependencies.organizationSettingsStorage->organizationSettings().empty() &&
                                        !settings->organizationId() && !settings->hasCheckedDSPCompliance();
        });
    session->logout(true);
    // Checked directly after the call, without running the loop, so the notification has to be
    // posted from within `logout`.
    EXPECT_TRUE(storesEmptyAtNotification);
    EXPECT_EQ(passcode->removals, 1);
    EXPECT_EQ(keys->resets, 1);
    EXPECT_EQ(analytics->events.back(), "Account|Log out|Logout initiated by user");
    // The revocation left after the local tokens were gone, still with the old token.
    ASSERT_TRUE(loopback.auth.waitForRequests(1, std::chrono::seconds(10), "/v1/tokens"));
    EXPECT_EQ(loopback.auth.requests("/v1/tokens").front().header("Authorization"), basic(secrets[0]));
    gate->open();
    ASSERT_TRUE(apitest::runUntil([] {
        return apitest::allLogText().find("[UserSessionManager] did logout remotely (API)") != std::string::npos;
    }));

    // Nobody stored any more: a second logout does nothing.
    loopback.auth.clearRequests();
    session->logout(true);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(loopback.auth.requestCount(), 0u);
    EXPECT_EQ(passcode->removals, 1);
}

TEST_F(SessionTest, LogoutWithAnExpiredAccessTokenRenewsOnceAndRevokesWithTheRenewedToken) {
    secrets = {"expired-access-token-secret", "logout-renew-token-secret", "renewed-access-token-secret",
               "renewed-renew-token-secret"};
    tokens->setTokens(clientapi::Tokens(std::nullopt, secrets[0], secrets[1]));
    database->write([&](DatabaseConnection* c) { users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, false)); });
    const std::string renewedAuthorization = basic(secrets[2]);
    // Refuses the expired token and accepts the renewed one, so the logout can succeed only by
    // renewing in between.
    loopback.auth.route("DELETE", "/v1/tokens", [renewedAuthorization](const testsupport::RecordedRequest& request) {
        if (request.header("Authorization") == renewedAuthorization) return ScriptedResponse::json(200, "{}");
        return ScriptedResponse::json(401, R"({"code":1025})");
    });
    loopback.auth.respond("POST", "/v1/tokens/renew", tokensResponse(secrets[2], secrets[3]));
    auto session = UserSessionManager::make(dependencies);

    // Taken before the logout, so that lines from earlier tests are not mistaken for this one.
    const auto logged = logLines(kRemoteLogout);
    session->logout(true);
    // The requests themselves are waited for: an earlier test's line may still be on its way.
    ASSERT_TRUE(apitest::runUntil([&] { return loopback.auth.requestCount() >= 3 && logLines(kRemoteLogout) > logged; }));
    const auto requests = loopback.auth.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The order is the point here: a refused revocation, one renewal with the stored renew token,
    // then the revocation again with the new access token.
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "DELETE /v1/tokens");
    EXPECT_EQ(requests[0].header("Authorization"), basic(secrets[0]));
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /v1/tokens/renew");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"renew_token", secrets[1]}}));
    EXPECT_EQ(requests[2].method + " " + requests[2].path, "DELETE /v1/tokens");
    EXPECT_EQ(requests[2].header("Authorization"), renewedAuthorization);
    // The renewed tokens ended the session at the service and were never stored here.
    EXPECT_FALSE(tokens->retrieveTokens());
    EXPECT_EQ(loopback.service.requestCount(), 0u);

    // The renewal left as the pipeline's shared renewal leaves: through no manager's adapters,
    // so neither an Authorization nor the application's User-Agent and device headers.
    const auto& atLogout = requests[1];
    EXPECT_FALSE(atLogout.header("Authorization"));
    EXPECT_FALSE(atLogout.header("X-Device-Identifier"));
    EXPECT_FALSE(atLogout.header("X-Device-Name"));
    EXPECT_NE(atLogout.header("User-Agent"), B2BUserAgentExtension::userAgent());
    // A renewal the pipeline starts for a refused request, for comparison: the same headers.
    loopback.auth.clearRequests();
    // The logout removed the local tokens, so they are stored again; the pipeline needs a renew
    // token to start its own renewal.
    tokens->setTokens(clientapi::Tokens(std::nullopt, secrets[0], secrets[1]));
    loopback.service.respond("GET", "/v1/settings", ScriptedResponse::json(401, R"({"code":1025})"));
    // Refusing this renewal ends the comparison after one exchange. What counts is the request
    // that was sent, not its result.
    loopback.auth.respond("POST", "/v1/tokens/renew", ScriptedResponse::json(400, R"({"code":1005})"));
    auto refused = fetchOrganizationSettings(loopback.api);
    ASSERT_TRUE(settle(refused));
    const auto shared = loopback.auth.requests("/v1/tokens/renew");
    ASSERT_EQ(shared.size(), 1u);
    // Collects header names in lower case and in a set, so that spelling, order and repetition do
    // not influence the comparison. The `unsigned char` parameter is needed because `std::tolower`
    // is undefined for negative values.
    auto names = [](const testsupport::RecordedRequest& request) {
        std::set<std::string> all;
        for (const auto& field : request.headers) {
            std::string name = field.first;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            all.insert(name);
        }
        return all;
    };
    EXPECT_EQ(names(atLogout), names(shared.front()));
    // For these headers the values must agree as well; for the others, comparing the names is
    // enough.
    for (const char* header : {"User-Agent", "Accept-Language", "Accept-Encoding", "Content-Type"}) {
        EXPECT_EQ(atLogout.header(header), shared.front().header(header)) << header;
    }
}

// With the access token expired and the renewal refused, the revocation cannot be completed. The
// local logout stands all the same, and the failure ends there without another attempt.
TEST_F(SessionTest, LogoutWhoseRenewalIsRefusedReportsTheFailureOnce) {
    secrets = {"expired-access-token-secret", "refused-renew-token-secret"};
    tokens->setTokens(clientapi::Tokens(std::nullopt, secrets[0], secrets[1]));
    database->write([&](DatabaseConnection* c) { users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, false)); });
    loopback.auth.respond("DELETE", "/v1/tokens", ScriptedResponse::json(401, R"({"code":1025})"));
    loopback.auth.respond("POST", "/v1/tokens/renew", ScriptedResponse::json(400, R"({"code":1005})"));
    int didLogout = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::didLogoutNotificationKey, [&](const platform::Notification&) { ++didLogout; });
    auto session = UserSessionManager::make(dependencies);

    constexpr const char* failed = "[UserSessionManager] did fail to logout remotely (API)";
    const auto logged = logLines(failed);
    session->logout(true);
    ASSERT_TRUE(apitest::runUntil([&] { return loopback.auth.requestCount() >= 2 && logLines(failed) > logged; }));
    // Gives a second logout notification or a repeated request the chance to appear before the
    // counts are read.
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(loopback.auth.requestCount("/v1/tokens"), 1u);
    EXPECT_EQ(loopback.auth.requestCount("/v1/tokens/renew"), 1u);
    // In an ordinary request a refused renewal logs the member out. Here that has already
    // happened, so it must not be announced a second time.
    EXPECT_EQ(didLogout, 1);
}

TEST_F(SessionTest, LaunchReconciliation) {
    // Tokens without a member are removed silently.
    tokens->setTokens(clientapi::Tokens(std::nullopt, "orphan-access-secret", "orphan-renew-secret"));
    secrets = {"orphan-access-secret", "orphan-renew-secret"};
    int didLogout = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::didLogoutNotificationKey, [&](const platform::Notification&) { ++didLogout; });
    // Creating the session manager performs the reconciliation itself, which is why the results
    // are checked right after it without running the loop.
    auto first = UserSessionManager::make(dependencies);
    EXPECT_FALSE(tokens->retrieveTokens());
    EXPECT_EQ(didLogout, 0);

    // A member without tokens is logged out, by the app.
    database->write([&](DatabaseConnection* c) { users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, false)); });
    auto second = UserSessionManager::make(dependencies);
    EXPECT_EQ(didLogout, 1);
    EXPECT_FALSE(users->currentUser());
    // The label tells this logout from one the member asked for, which ends in "initiated by
    // user".
    EXPECT_EQ(analytics->events.back(), "Account|Log out|Logout initiated by app");
    EXPECT_NE(apitest::allLogText().find("[UserSessionManager] Tokens does not exist. Logging out."), std::string::npos);
    // Neither case sends a revocation: the orphaned tokens are dropped locally, and the member
    // without tokens has none to revoke.
    EXPECT_EQ(loopback.auth.requestCount(), 0u);
}

// Walks one session manager through its four states by changing only what is stored. The answer
// follows each change at once, so it is worked out from the stores when asked and not remembered
// from creation.
TEST_F(SessionTest, ReadinessFollowsTheStoredState) {
    auto session = UserSessionManager::make(dependencies);
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::noUser);
    // The last argument marks the terms of service as still to be shown. It takes precedence over
    // the posture check, which comes up once the member is stored again with false.
    database->write([&](DatabaseConnection* c) { users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, true)); });
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::termsOfServicePending);
    database->write([&](DatabaseConnection* c) { users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, false)); });
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::postureCheckPending);
    settings->setHasCheckedDSPCompliance(true);
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::ready);
}

TEST_F(SessionTest, EverySessionStartMakesANewPushClientIdentifier) {
    // With the posture setting on, both starts stop at the posture check, which is why the loader
    // is expected to stay unused at the end.
    scriptSession(R"([{"identifier":"device_security_posture","value":"true"}])");
    auto session = UserSessionManager::make(dependencies);
    auto first = session->startSession(UserAuthData("a1-secret", "r1-secret"));
    ASSERT_TRUE(settle(first));
    // Copied before the second start replaces the stored identifier; without the copy there would
    // be nothing to compare with.
    auto id1 = settings->mqttClientId();
    auto second = session->startSession(UserAuthData("a2-secret", "r2-secret"));
    ASSERT_TRUE(settle(second));
    // Both values are confirmed to exist before they are dereferenced, so a missing identifier
    // fails the test instead of being undefined behaviour.
    ASSERT_TRUE(id1 && settings->mqttClientId());
    EXPECT_NE(*id1, *settings->mqttClientId());
    EXPECT_EQ(session->hasCheckedDSPCompliance(), SessionReadiness::postureCheckPending);
    EXPECT_EQ(loader->calls, 0);
    secrets = {"a1-secret", "r1-secret", "a2-secret", "r2-secret"};
}

} // namespace
} // namespace velmora::signintest
