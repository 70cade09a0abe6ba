#include "TwoFactorTestSupport.h"
#include "testsupport/MainQueueWait.h"

#include "../../API/tests/APITestSupport.h"

#include "API/B2BException.h"
#include "Core/NotificationNames.h"
#include "TwoFactor/TwoFactorServiceError.h"
#include "TwoFactor/TwoFactorServiceFactory.h"

#include "platform/base/CodedError.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testsupport::ScriptedResponse;
using twofactortest::RecordingPresenter;
using twofactortest::RecordingTallyra;
using Method = TwoFactorAuthMethod::Method;
using Strings = std::vector<std::string>;
using Case = TwoFactorServiceError::Case;

ScriptedResponse serviceError(int code) {
    return ScriptedResponse::json(400, R"({"code":)" + std::to_string(code) + R"(,"message":"no"})");
}
const int wrongCode = 1007;
const int expiredToken = 1008;

class StoredMethods : public TwoFactorConfigurationRepository {
public:
    StoredMethods() : TwoFactorConfigurationRepository(nullptr) {}
    std::optional<std::vector<TwoFactorAuthMethod>> authMethods() const override { return methods; }
    std::optional<std::vector<TwoFactorAuthMethod>> methods;
};

class StoredSettings : public OrganizationSettingsRepository {
public:
    StoredSettings() : OrganizationSettingsRepository(nullptr) {}
    std::vector<OrganizationSetting> organizationSettings() const override { return settings; }
    std::vector<OrganizationSetting> settings;
};

OrganizationSetting forceSetting(bool on) {
    return OrganizationSetting("force_two_factor_auth", std::nullopt, std::nullopt, std::nullopt, on ? "true" : "false");
}

std::string methodsJSON(const std::string& elements) { return "[" + elements + "]"; }

template <typename E>
const E* errorOf(const std::exception_ptr& error) {
    return clientapi::errorAs<E>(error);
}

bool isFlowError(const std::exception_ptr& error, Case kind) {
    const auto* flow = errorOf<TwoFactorServiceError>(error);
    return flow && flow->kind() == kind;
}

bool isB2B(const std::exception_ptr& error, B2BException::Case kind) {
    const auto* b2b = errorOf<B2BException>(error);
    return b2b && b2b->kind() == kind;
}

// The service, both flows and a recording presenter over the loopback sign-in and API hosts.
class TwoFactorFlowTest : public ::testing::Test {
protected:
    apitest::LoopbackAPI loopback;
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<RecordingTallyra> tallyra = std::make_shared<RecordingTallyra>();
    std::shared_ptr<StoredMethods> storedMethods = std::make_shared<StoredMethods>();
    std::shared_ptr<StoredSettings> storedSettings = std::make_shared<StoredSettings>();
    std::shared_ptr<AppSettings> appSettings = std::make_shared<AppSettings>();
    std::shared_ptr<TwoFactorService> service;
    std::shared_ptr<Setup2FAFlow> setupFlow;
    std::vector<std::string> secrets;
    std::vector<std::string> notifications;
    platform::ObserverToken observer;

    TwoFactorFlowTest() {
        appSettings->resetUserDefaults();
        appSettings->setSuggestToSetupAlternative2FAMethod(false);
        auto authFlow = std::make_shared<Auth2FAFlow>(loopback.api, tallyra, presenter);
        setupFlow = std::make_shared<Setup2FAFlow>(loopback.api, appSettings, storedSettings, storedMethods, tallyra, presenter);
        service = std::make_shared<TwoFactorService>(loopback.api, authFlow, setupFlow, tallyra);
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::twoFactorAlternativeMethodDidSetup,
            [this](const platform::Notification&) { notifications.push_back("alternative method did set up"); });
    }
    ~TwoFactorFlowTest() override {
        apitest::expectNoSecretsInLogs(secrets);
        appSettings->resetUserDefaults();
    }

    template <typename T>
    bool settle(const platform::Promise<T>& promise) {
        return apitest::runUntil([&] { return !promise.isPending(); });
    }
    void drain() { platform::RunLoop::drainMainQueue(); }
    bool waitForCall(std::size_t count) {
        return apitest::runUntil([&] { return presenter->calls.size() >= count; });
    }
    // Serves the attempt's method list on the sign-in host.
    void serveMethods(const std::string& token, const std::string& body) {
        loopback.auth.respond("GET", "/v1/2fa/configuration/" + token, ScriptedResponse::json(200, body));
    }
};

const char* const totpOn = R"({"method":"totp","enabled":true})";
const char* const smsOn = R"({"method":"sms","enabled":true,"configuration":{"phone_no":"+37060000000"}})";
const char* const promptTotp = "2FA|Open login with 2FA code prompt|Open login with 2FA code prompt using method: `totp`";
const char* const promptSms = "2FA|Open login with 2FA code prompt|Open login with 2FA code prompt using method: `sms`";

TEST_F(TwoFactorFlowTest, AuthenticatorAppWithSMSAlternate) {
    secrets = {"tfa-token-one", "482913", "000111"};
    serveMethods(secrets[0], methodsJSON(std::string(totpOn) + "," + smsOn));
    loopback.auth.respond("POST", "/v1/2fa/sms", ScriptedResponse::json(200, "{}"));
    auto signIn = service->authWith(secrets[0]);
    ASSERT_TRUE(waitForCall(1));
    drain();
    EXPECT_EQ(presenter->calls, Strings{"verify totp alt sms"});
    EXPECT_EQ(loopback.auth.requestCount("/v1/2fa/sms"), 0u);
    EXPECT_EQ(tallyra->events, (Strings{"Login|2FA auth required|", promptTotp}));

    // The alternate, twice (back and again): an SMS each time and a pushed SMS screen.
    auto alternate = *presenter->shownAlternate;
    presenter->codeHandler->useAlternateMethod(alternate);
    presenter->codeHandler->useAlternateMethod(alternate);
    ASSERT_TRUE(apitest::runUntil([&] { return loopback.auth.requestCount("/v1/2fa/sms") == 2; }));
    for (const auto& sent : loopback.auth.requests("/v1/2fa/sms")) EXPECT_EQ(sent.body, "2fa_token=" + secrets[0]);
    EXPECT_EQ(presenter->calls, (Strings{"verify totp alt sms", "verify sms", "verify sms"}));
    EXPECT_EQ(tallyra->events, (Strings{"Login|2FA auth required|", promptTotp, promptSms, promptSms}));

    // A wrong code: the screen's callback, the promise still pending.
    tallyra->events.clear();
    loopback.auth.enqueue("POST", "/v1/tokens", serviceError(wrongCode));
    std::exception_ptr shown;
    presenter->codeHandler->verifyCode(secrets[1], *presenter->shownMethod, [&](std::exception_ptr e) { shown = e; });
    ASSERT_TRUE(apitest::runUntil([&] { return shown != nullptr; }));
    EXPECT_TRUE(isB2B(shown, B2BException::Case::invalidMultiFactorCode));
    drain();
    EXPECT_TRUE(signIn.isPending());
    EXPECT_EQ(tallyra->events, Strings{"2FA|Login with 2FA|2FA code verification unsuccessful using method: `sms`"});
    auto verify = loopback.auth.requests("/v1/tokens");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_EQ(verify[0].method, "POST");
    EXPECT_EQ(verify[0].body, "2fa_token=" + secrets[0] + "&code=" + secrets[1] + "&method=sms");

    // An expired token on verify: back to sign-in, rejected, no callback.
    loopback.auth.enqueue("POST", "/v1/tokens", serviceError(expiredToken));
    bool called = false;
    presenter->codeHandler->verifyCode(secrets[2], *presenter->shownMethod, [&](std::exception_ptr) { called = true; });
    ASSERT_TRUE(settle(signIn));
    EXPECT_TRUE(isB2B(signIn.error(), B2BException::Case::invalidMultiFactorToken));
    EXPECT_FALSE(called);
    EXPECT_EQ(presenter->calls.back(), "pop");
}

TEST_F(TwoFactorFlowTest, SMSOnlySendsTheSMSBeforeTheScreenAndItsFailureEndsTheSignIn) {
    serveMethods("sms-only", methodsJSON(std::string(R"({"method":"totp","enabled":false},)") + smsOn));
    loopback.auth.respond("POST", "/v1/2fa/sms", ScriptedResponse::json(200, ""));
    auto signIn = service->authWith("sms-only");
    ASSERT_TRUE(waitForCall(1));
    EXPECT_EQ(presenter->calls, Strings{"verify sms"});
    EXPECT_FALSE(presenter->shownAlternate);
    auto all = loopback.auth.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].path, "/v1/2fa/sms");
    EXPECT_TRUE(signIn.isPending());

    struct Row {
        int code;
        B2BException::Case expected;
    };
    for (auto row : {Row{1007, B2BException::Case::invalidMultiFactorCode}, Row{expiredToken, B2BException::Case::invalidMultiFactorToken}}) {
        SCOPED_TRACE(row.code);
        presenter->calls.clear();
        loopback.auth.enqueue("POST", "/v1/2fa/sms", serviceError(row.code));
        auto failed = service->authWith("sms-only");
        ASSERT_TRUE(settle(failed));
        EXPECT_TRUE(isB2B(failed.error(), row.expected));
        EXPECT_TRUE(presenter->calls.empty());  // no screen, not even the way back
    }
}

TEST_F(TwoFactorFlowTest, ListsWithoutAUsableMethodEndTheSignIn) {
    for (std::string body : {methodsJSON(R"({"method":"recovery","enabled":true})"),
                             methodsJSON(R"({"method":"totp","enabled":false},{"method":"sms","enabled":false})"),
                             methodsJSON(R"({"method":"TOTP","enabled":true})"), std::string("[]"), std::string("")}) {
        SCOPED_TRACE(body);
        tallyra->events.clear();
        serveMethods("t", body);
        auto signIn = service->authWith("t");
        ASSERT_TRUE(settle(signIn));
        EXPECT_TRUE(isFlowError(signIn.error(), Case::twoFactorMethodsMissing));
        EXPECT_TRUE(presenter->calls.empty());
        EXPECT_EQ(loopback.auth.requestCount("/v1/2fa/sms"), 0u);
    }
    // A method without "enabled" fails the whole list: the pipeline delivers none.
    serveMethods("t", methodsJSON(std::string(totpOn) + R"(,{"method":"sms"})"));
    auto undecodable = service->authWith("t");
    ASSERT_TRUE(settle(undecodable));
    EXPECT_TRUE(isFlowError(undecodable.error(), Case::twoFactorMethodsMissing));
    EXPECT_TRUE(presenter->calls.empty());
}

TEST_F(TwoFactorFlowTest, RecoveryCodeAndOtherAlternatesAndExpiredResend) {
    secrets = {"tfa-token-rc", "rc-secret-7", "tfa-access-rc", "tfa-renew-rc"};
    serveMethods(secrets[0], methodsJSON(totpOn));
    auto signIn = service->authWith(secrets[0]);
    ASSERT_TRUE(waitForCall(1));
    presenter->codeHandler->useRecoveryCode(secrets[0]);
    EXPECT_EQ(presenter->calls.back(), "recovery entry recovery");
    EXPECT_EQ(tallyra->events.back(),
              "2FA|Open login with 2FA code prompt|Open login with 2FA code prompt using method: `recovery`");
    loopback.auth.respond("POST", "/v1/tokens",
                          ScriptedResponse::json(200, R"({"token":")" + secrets[2] + R"(","renew_token":")" + secrets[3] + R"("})"));
    presenter->codeHandler->verifyCode(secrets[1], *presenter->shownMethod, nullptr);
    ASSERT_TRUE(settle(signIn));
    ASSERT_TRUE(signIn.isFulfilled());
    EXPECT_EQ(**signIn.value(), UserAuthData(secrets[2], secrets[3]));
    EXPECT_EQ(loopback.auth.requests("/v1/tokens").back().body,
              "2fa_token=" + secrets[0] + "&code=" + secrets[1] + "&method=recovery");
    EXPECT_EQ(tallyra->events.back(), "2FA|Login with 2FA|2FA code verification successful using method: `recovery`");

    // An alternate other than SMS is refused.
    auto second = service->authWith(secrets[0]);
    ASSERT_TRUE(waitForCall(3));
    presenter->codeHandler->useAlternateMethod(TwoFactorAuthMethodData{TwoFactorAuthMethod(Method::totp, true, std::nullopt), secrets[0]});
    ASSERT_TRUE(settle(second));
    EXPECT_TRUE(isFlowError(second.error(), Case::twoFactorMethodIsNotsupported));

    // A resend that finds the token expired: back, rejected, no callback.
    auto third = service->authWith(secrets[0]);
    ASSERT_TRUE(waitForCall(4));
    loopback.auth.enqueue("POST", "/v1/2fa/sms", serviceError(expiredToken));
    bool called = false;
    presenter->codeHandler->resendCode(secrets[0], [&] { called = true; }, [&](std::exception_ptr) { called = true; });
    ASSERT_TRUE(settle(third));
    EXPECT_TRUE(isB2B(third.error(), B2BException::Case::invalidMultiFactorToken));
    EXPECT_FALSE(called);
    EXPECT_EQ(presenter->calls.back(), "pop");
}

TEST_F(TwoFactorFlowTest, ReleasedServiceAndReleasedFlowDropTheAnswer) {
    auto gate = std::make_shared<testsupport::Gate>();
    auto held = ScriptedResponse::json(200, methodsJSON(totpOn));
    held.gate = gate;
    loopback.auth.respond("GET", "/v1/2fa/configuration/gone", held);
    auto signIn = service->authWith("gone");
    service.reset();
    gate->open();
    ASSERT_TRUE(settle(signIn));
    const auto* coded = errorOf<platform::CodedError>(signIn.error());
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->domain(), "TwoFactorService");
    EXPECT_EQ(coded->code(), 0);
    EXPECT_STREQ(coded->what(), "'authWith(token:)' not yet implemented.");

    // A sign-in flow released while its verification is on the way: no event, no settling.
    auto flow = std::make_shared<Auth2FAFlow>(loopback.api, tallyra, presenter);
    auto [promise, resolver] = platform::Promise<std::optional<UserAuthData>>::pending();
    flow->start(resolver, {TwoFactorAuthMethodData{TwoFactorAuthMethod(Method::totp, true, std::nullopt), "t"}});
    tallyra->events.clear();
    auto verifyGate = std::make_shared<testsupport::Gate>();
    auto answer = ScriptedResponse::json(200, R"({"token":"a","renew_token":"r"})");
    answer.gate = verifyGate;
    loopback.auth.respond("POST", "/v1/tokens", answer);
    flow->verifyCode("123", TwoFactorAuthMethodData{TwoFactorAuthMethod(Method::totp, true, std::nullopt), "t"}, nullptr);
    presenter->codeHandler.reset();
    flow.reset();
    verifyGate->open();
    ASSERT_TRUE(apitest::runUntil([&] { return loopback.auth.requestCount("/v1/tokens") == 1; }));
    for (int i = 0; i < 20; ++i) testsupport::runMainQueueUntil([] { return false; }, std::chrono::milliseconds(10));
    EXPECT_TRUE(promise.isPending());
    EXPECT_TRUE(tallyra->events.empty());
}

TEST_F(TwoFactorFlowTest, SetupByAuthenticatorAppFromThePreferences) {
    secrets = {"JBSWY3DPEHPK3PXP", "314159", "rc-alpha-secret", "rc-beta-secret"};
    loopback.service.respond("GET", "/v1/users/current/2fa/totp/token",
                             ScriptedResponse::json(200, R"({"token":")" + secrets[0] + R"("})"));
    loopback.service.respond("POST", "/v1/users/current/2fa/totp",
                             ScriptedResponse::json(200, R"({"recovery_codes":[{"code":")" + secrets[2] + R"("},{"code":")" +
                                                             secrets[3] + R"("}]})"));
    setupFlow->setSetupToken("left-from-before");
    auto setup = service->setupMethod(TwoFactorAuthMethod(Method::totp, false, std::nullopt));
    EXPECT_FALSE(setupFlow->setupToken());
    EXPECT_EQ(presenter->calls, Strings{"suggest app"});
    bool keyArrived = false;
    presenter->suggestHandler->fetchActivationKey([&] { keyArrived = true; }, nullptr);
    ASSERT_TRUE(waitForCall(2));
    EXPECT_TRUE(keyArrived);
    EXPECT_EQ(presenter->shownKey->token, secrets[0]);
    presenter->proceedToVerification();
    presenter->totpHandler->verifyTOTPCode(secrets[1], *presenter->shownKey, nullptr);
    ASSERT_TRUE(waitForCall(4));
    drain();
    EXPECT_EQ(presenter->calls, (Strings{"suggest app", "qr", "verify totp setup", "recovery codes totp 2"}));
    EXPECT_TRUE(appSettings->suggestToSetupAlternative2FAMethod());
    EXPECT_TRUE(setup.isPending());
    auto activation = loopback.service.requests("/v1/users/current/2fa/totp");
    ASSERT_EQ(activation.size(), 1u);
    EXPECT_EQ(activation[0].body, "code=" + secrets[1] + "&token=" + secrets[0]);
    for (const auto& sent : loopback.service.requests()) EXPECT_FALSE(sent.header("X-2Fa-Setup-Token")) << sent.path;
    EXPECT_EQ(tallyra->events, (Strings{"2FA|Open authentication app download suggestion|", "2FA|Show QR code|",
                                        "2FA|Open authentication app verification|",
                                        "2FA|Enable 2FA|2FA code verification successful using method: `totp`",
                                        "2FA|Show recovery codes|"}));

    // Leaving the codes signs the member out before the set-up's promise is fulfilled.
    bool pendingAtSignOut = false;
    presenter->onSignOut = [&] { pendingAtSignOut = setup.isPending(); };
    presenter->recoveryHandler->completeSetup();
    EXPECT_TRUE(pendingAtSignOut);
    ASSERT_TRUE(settle(setup));
    EXPECT_TRUE(setup.isFulfilled());
    EXPECT_TRUE(notifications.empty());
}

TEST_F(TwoFactorFlowTest, ForcedSMSSetupSendsTheSetupTokenAndAFurtherMethodClosesTheWindow) {
    for (std::string answer : {std::string(""), std::string(R"({"recovery_codes":[]})")}) {
        SCOPED_TRACE(answer);
        presenter->calls.clear();
        notifications.clear();
        loopback.service.clearRequests();
        secrets = {"forced-setup-token", "271828"};
        loopback.service.respond("POST", "/v1/users/current/2fa/sms/verification", ScriptedResponse::json(200, ""));
        loopback.service.respond("POST", "/v1/users/current/2fa/sms", ScriptedResponse::json(200, answer));
        setupFlow->setSetupToken(secrets[0]);
        auto [setup, resolver] = platform::Promise<void>::pending();
        setupFlow->beginSetup(resolver, true);
        presenter->chooseHandler->chooseSMSMethod();
        presenter->phoneHandler->sendVerificationCode("+37060000000", nullptr);
        ASSERT_TRUE(waitForCall(3));
        presenter->smsHandler->verifySMSCode(secrets[1], nullptr);
        ASSERT_TRUE(settle(setup));
        EXPECT_TRUE(setup.isFulfilled());
        EXPECT_EQ(presenter->calls, (Strings{"choose forced", "phone", "verify sms setup +37060000000", "close"}));
        EXPECT_EQ(notifications, Strings{"alternative method did set up"});
        EXPECT_FALSE(appSettings->suggestToSetupAlternative2FAMethod());
        EXPECT_FALSE(setupFlow->setupToken());
        auto sent = loopback.service.requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"phone_no", "+37060000000"}}));
        EXPECT_EQ(sent[1].body, "code=" + secrets[1]);
        for (const auto& request : sent) EXPECT_EQ(request.header("X-2Fa-Setup-Token"), std::optional<std::string>(secrets[0]));
    }
}

TEST_F(TwoFactorFlowTest, SetupFailures) {
    // The activation key missing from a success reaches the screen's callback.
    loopback.service.respond("GET", "/v1/users/current/2fa/totp/token", ScriptedResponse::json(200, ""));
    auto [setup, resolver] = platform::Promise<void>::pending();
    setupFlow->beginTOTPSetup(resolver);
    std::exception_ptr shown;
    bool succeeded = false;
    presenter->suggestHandler->fetchActivationKey([&] { succeeded = true; }, [&](std::exception_ptr e) { shown = e; });
    ASSERT_TRUE(apitest::runUntil([&] { return shown != nullptr; }));
    EXPECT_TRUE(isFlowError(shown, Case::twoFactorActivationKeyMissing));
    EXPECT_FALSE(succeeded);

    // A wrong code stays on the screen with the unsuccessful label.
    tallyra->events.clear();
    shown = nullptr;
    loopback.service.enqueue("POST", "/v1/users/current/2fa/totp", serviceError(wrongCode));
    presenter->suggestHandler.reset();
    setupFlow->verifyTOTPCode("000000", TwoFactorActivationKey(std::string("k")), [&](std::exception_ptr e) { shown = e; });
    ASSERT_TRUE(apitest::runUntil([&] { return shown != nullptr; }));
    EXPECT_TRUE(isB2B(shown, B2BException::Case::invalidMultiFactorCode));
    EXPECT_EQ(tallyra->events, Strings{"2FA|Enable 2FA|2FA code verification unsuccessful using method: `totp`"});
    drain();
    EXPECT_TRUE(setup.isPending());

    // An expired set-up token: back to sign-in, rejected, token cleared, no callback.
    setupFlow->setSetupToken("expired-setup");
    loopback.service.enqueue("POST", "/v1/users/current/2fa/sms/verification", serviceError(expiredToken));
    bool called = false;
    setupFlow->sendVerificationCode("+37060000000", [&](std::exception_ptr) { called = true; });
    ASSERT_TRUE(settle(setup));
    EXPECT_TRUE(isB2B(setup.error(), B2BException::Case::invalidMultiFactorToken));
    EXPECT_FALSE(called);
    EXPECT_FALSE(setupFlow->setupToken());
    EXPECT_EQ(presenter->calls.back(), "pop");
}

// The member closes the set-up's window midway: the screens let go of the flow, and so does
// the caller that started it. Nothing may keep the flow alive then, and whoever waits on the
// set-up hears it ended as a cancelled one.
TEST_F(TwoFactorFlowTest, AnAbandonedSetupGoesWithItsScreensAndEndsAsCancelled) {
    struct Row {
        const char* name;
        std::function<platform::Promise<void>(TwoFactorService&, Setup2FAFlow&)> start;
        std::function<void()> closeScreens;
    };
    const Row rows[] = {
        {"authenticator app", [](TwoFactorService& s, Setup2FAFlow&) {
             return s.setupMethod(TwoFactorAuthMethod(Method::totp, false, std::nullopt)); },
         [this] { presenter->suggestHandler.reset(); }},
        {"SMS", [](TwoFactorService& s, Setup2FAFlow&) {
             return s.setupMethod(TwoFactorAuthMethod(Method::sms, false, std::nullopt)); },
         [this] { presenter->phoneHandler.reset(); }},
        {"whole set-up", [](TwoFactorService&, Setup2FAFlow& f) {
             return platform::Promise<void>([&f](platform::Seal<void> seal) { f.beginSetup(seal, false); }); },
         [this] { presenter->chooseHandler.reset(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto flow = std::make_shared<Setup2FAFlow>(loopback.api, appSettings, storedSettings, storedMethods, tallyra, presenter);
        auto own = std::make_shared<TwoFactorService>(loopback.api, nullptr, flow, tallyra);
        std::weak_ptr<Setup2FAFlow> watched = flow;
        auto setup = row.start(*own, *flow);
        // The callers wait on the set-up's end as the preferences do.
        int ended = 0;
        setup.ensure([&ended] { ++ended; });
        own.reset();
        flow.reset();
        EXPECT_FALSE(watched.expired()) << "the screen on show keeps the flow";
        row.closeScreens();
        EXPECT_TRUE(watched.expired()) << "the abandoned flow is kept alive";
        ASSERT_TRUE(settle(setup));
        EXPECT_TRUE(setup.isRejected());
        EXPECT_TRUE(isFlowError(setup.error(), Case::twoFactorFlowCanceled));
        drain();
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(TwoFactorFlowTest, SetupMethodRefusesAtOnce) {
    struct Row {
        TwoFactorAuthMethod method;
        Case expected;
    };
    for (const auto& row : {Row{TwoFactorAuthMethod(Method::sms, true, std::nullopt), Case::twoFactorMethodIsEnabledAlready},
                            Row{TwoFactorAuthMethod(Method::recovery, false, std::nullopt), Case::twoFactorMethodIsNotsupported},
                            Row{TwoFactorAuthMethod(Method::unknown, false, std::nullopt), Case::twoFactorMethodIsNotsupported}}) {
        auto refused = service->setupMethod(row.method);
        EXPECT_TRUE(refused.isRejected());
        ASSERT_TRUE(settle(refused));
        EXPECT_TRUE(isFlowError(refused.error(), row.expected));
    }
    EXPECT_TRUE(tallyra->events.empty());
    EXPECT_TRUE(presenter->calls.empty());
    EXPECT_EQ(loopback.service.requestCount(), 0u);
}

TEST_F(TwoFactorFlowTest, Removal) {
    const auto sms = TwoFactorAuthMethod(Method::sms, true, std::nullopt);
    const auto totp = TwoFactorAuthMethod(Method::totp, true, std::nullopt);
    struct Row {
        const char* name;
        std::vector<TwoFactorAuthMethod> stored;
        bool forced;
        bool accept;
        int status;
        std::string expectedCall;
        std::optional<std::string> expectedToken;
    };
    std::vector<Row> rows{
        {"last mandatory", {sms, TwoFactorAuthMethod(Method::totp, false, std::nullopt)}, true, true, 200, "confirm removal sms last", "new-setup-token"},
        {"two methods", {sms, totp}, true, true, 200, "confirm removal sms", std::nullopt},
        {"setting off", {sms}, false, true, 200, "confirm removal sms", std::nullopt},
        {"declined", {sms}, true, false, 200, "confirm removal sms last", std::nullopt},
        {"failed", {sms}, true, true, 400, "confirm removal sms last", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        storedMethods->methods = row.stored;
        storedSettings->settings = {forceSetting(row.forced)};
        presenter->calls.clear();
        tallyra->events.clear();
        loopback.service.clearRequests();
        setupFlow->setSetupToken("never-sent");
        loopback.service.respond("DELETE", "/v1/users/current/2fa/sms",
                                 row.status == 200 ? ScriptedResponse::json(200, R"({"2fa_setup_token":"new-setup-token"})")
                                                   : ScriptedResponse::json(row.status, R"({"code":0})"));
        auto [removal, resolver] = platform::Promise<std::optional<TwoFactorSetupToken>>::pending();
        setupFlow->disableMethod(resolver, sms);
        EXPECT_EQ(presenter->calls, Strings{row.expectedCall});
        (row.accept ? presenter->acceptRemoval : presenter->declineRemoval)();
        ASSERT_TRUE(settle(removal));
        auto sent = loopback.service.requests();
        if (!row.accept) {
            EXPECT_TRUE(isFlowError(removal.error(), Case::twoFactorMethodDeletionCanceled));
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(tallyra->events.empty());
            continue;
        }
        EXPECT_EQ(tallyra->events, Strings{"2FA|Disable 2FA|Disable 2FA method: `sms`"});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "DELETE");
        EXPECT_FALSE(sent[0].header("X-2Fa-Setup-Token"));
        if (row.status != 200) {
            EXPECT_TRUE(removal.isRejected());
            continue;
        }
        ASSERT_TRUE(removal.isFulfilled());
        EXPECT_EQ(removal.value()->has_value(), row.expectedToken.has_value());
        if (row.expectedToken) {
            EXPECT_EQ((*removal.value())->token, *row.expectedToken);
        }
        EXPECT_FALSE(setupFlow->setupToken());
    }

    // Without a presenter nothing is asked and nothing removed.
    auto alone = std::make_shared<Setup2FAFlow>(loopback.api, appSettings, storedSettings, storedMethods, tallyra,
                                                std::weak_ptr<Setup2FAFlowUIPresenter>());
    loopback.service.clearRequests();
    auto [removal, resolver] = platform::Promise<std::optional<TwoFactorSetupToken>>::pending();
    alone->disableMethod(resolver, sms);
    drain();
    EXPECT_TRUE(removal.isPending());
    EXPECT_EQ(loopback.service.requestCount(), 0u);
}

} // namespace
} // namespace velmora
