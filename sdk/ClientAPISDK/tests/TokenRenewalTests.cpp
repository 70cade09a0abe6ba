// The shared token renewal against a real HTTP server on loopback.
#include "ClientAPISDK/Manager.h"

#include "SdkTestSupport.h"

#include "testsupport/LoopbackHttpService.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using namespace clientapi;
using namespace sdktest;
using testsupport::Gate;
using testsupport::LoopbackHttpService;
using testsupport::RecordedRequest;
using testsupport::ScriptedResponse;

namespace {

std::string basicHeader(const std::string& token) {
    std::string plain = "token:" + token;
    // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // closing NUL, hence the extra 1. "token:new" has 9 bytes, so the buffer is 4 * 3 + 1 = 13.
    // The returned length, 12, leaves out the NUL, and the resize below drops it.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    encoded.resize(static_cast<size_t>(length));
    return "Basic " + encoded;
}

// Tests here start with an expired token in storage and a renewal answer that waits behind a gate.
// A test can therefore collect refused requests while the renewal is pending and decide when it
// ends.
class TokenRenewalTest : public ::testing::Test {
protected:
    LoopbackHttpService service;
    std::shared_ptr<TestTokensStorage> storage = std::make_shared<TestTokensStorage>();
    std::shared_ptr<RecordingSession::Log> log = std::make_shared<RecordingSession::Log>();
    std::shared_ptr<Gate> renewalGate = std::make_shared<Gate>();
    // Declared after the server because its initializer asks the server for its base URL, and
    // members are initialized in the order of declaration.
    std::shared_ptr<Configuration> configuration = std::make_shared<Configuration>(
        std::make_shared<StaticURLProvider>(service.baseURL(), service.baseURL()), std::nullopt,
        Configuration::AuthorizationType::basicAuth);

    void SetUp() override {
        // The queue of waiting requests is shared by the whole process. A request or renewal left
        // by an earlier test would distort the counts, so the test stops here instead of failing
        // later in a confusing way.
        ASSERT_EQ(parkedRequests(), 0u);
        ASSERT_FALSE(renewalRunning());
        storage->setTokens(Tokens(std::nullopt, "old", "renew-1"));
        // The data route accepts only the renewed token; anything else is refused as unauthorized.
        service.route("GET", "/v1/data", [](const RecordedRequest& request) {
            // The header is compared in full, so a request with no Authorization header is refused
            // just like one with the old token.
            if (request.header("Authorization") == basicHeader("new")) return ScriptedResponse::json(200, R"({"id":7})");
            return ScriptedResponse::json(401, errorBody(1001, "Unauthorized"));
        });
    }

    void TearDown() override {
        // A test that stopped early may have left the renewal held. Opening the gate lets it
        // finish, and the wait gives the shared queue time to empty before the next SetUp checks
        // it.
        renewalGate->open();
        runUntil([] { return parkedRequests() == 0 && !renewalRunning(); }, std::chrono::seconds(10));
    }

    // The answer is held until the gate opens. Tests that do not need the pause open the gate
    // before they execute a request.
    void answerRenewal(int status, std::string body) {
        ScriptedResponse renewal = ScriptedResponse::json(status, std::move(body));
        renewal.gate = renewalGate;
        service.respond("POST", "/v1/tokens/renew", renewal);
    }

    std::shared_ptr<Request<Data>> dataRequest() {
        return Request<Data>::make(false, std::make_shared<TestEndpoint>("/v1/data"));
    }

    // Counts requests as they arrive at the server, so a renewal still held at the gate is
    // included.
    std::size_t renewals() const { return service.requestCount("/v1/tokens/renew"); }
};

} // namespace

TEST_F(TokenRenewalTest, ThreeRefusalsFromTwoManagersShareOneRenewalAndReplayInOrder) {
    answerRenewal(200, R"({"token":"new","renew_token":"renew-2"})");
    auto managerA = makeRecordingManager(configuration, storage, log);
    auto managerB = makeRecordingManager(configuration, storage, log);
    std::vector<std::shared_ptr<Request<Data>>> requests{dataRequest(), dataRequest(), dataRequest()};
    std::vector<std::shared_ptr<Outcome<Data>>> outcomes;
    // Each request is parked before the next one starts. Without that wait the refusals could
    // arrive in any order, and the replay order checked below would have no fixed expectation.
    // Requests 0 and 1 use the first manager, request 2 the second.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        outcomes.push_back(watch(requests[i]));
        (i < 2 ? managerA : managerB)->execute(requests[i]);
        ASSERT_TRUE(runUntil([&] { return parkedRequests() == i + 1; })) << "request " << i << " not parked";
    }
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10), "/v1/tokens/renew"));
    // All three first attempts are recorded by now and the renewal has reached the server.
    // Clearing the log here means that the sends seen after the gate opens are the replays.
    log->clear();
    renewalGate->open();
    ASSERT_TRUE(runUntil([&] { return outcomes[0]->done() && outcomes[1]->done() && outcomes[2]->done(); }));

    EXPECT_EQ(renewals(), 1u);
    auto renewal = service.requests("/v1/tokens/renew").at(0);
    // The renewal sends the stored renew token in its body and, as the next check shows, no
    // Authorization header, since the access token is the very thing that was refused.
    EXPECT_EQ(nlohmann::json::parse(renewal.body), nlohmann::json({{"renew_token", "renew-1"}}));
    EXPECT_FALSE(renewal.header("Authorization"));
    EXPECT_EQ(storage->tokens(), Tokens(std::nullopt, "new", "renew-2"));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(outcomes[i]->success) << i;
        EXPECT_EQ(outcomes[i]->success->data, R"({"id":7})");
        // A replay after a renewal counts as a retry, and this count is what keeps a request from
        // being replayed without end.
        EXPECT_EQ(requests[i]->retryCount, 1u);
    }
    auto replays = log->snapshot();
    ASSERT_EQ(replays.size(), 3u);
    // Pointers are compared, so the replay must reuse the original request object, not a copy, and
    // must follow the order of parking across both managers.
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(replays[i], requests[i].get()) << "replay order";
    // The data route is hit twice per request, first with the old token and then with the new one.
    // Only the second kind is counted, which gives 3 of the 6.
    std::size_t withNewToken = 0;
    for (const auto& request : service.requests("/v1/data")) {
        withNewToken += request.header("Authorization") == basicHeader("new") ? 1 : 0;
    }
    EXPECT_EQ(withNewToken, 3u);
}

TEST_F(TokenRenewalTest, RefusedRenewTokenFiresTheExpiryHookOnceAndFailsEveryWaitingRequest) {
    answerRenewal(401, errorBody(1009, "Renew token expired"));
    auto managerA = makeRecordingManager(configuration, storage, log);
    auto managerB = makeRecordingManager(configuration, storage, log);
    std::vector<std::shared_ptr<Outcome<Data>>> outcomes;
    for (int i = 0; i < 3; ++i) {
        auto request = dataRequest();
        outcomes.push_back(watch(request));
        (i == 0 ? managerA : managerB)->execute(request);
        ASSERT_TRUE(runUntil([&] { return parkedRequests() == static_cast<std::size_t>(i + 1); }));
    }
    renewalGate->open();
    ASSERT_TRUE(runUntil([&] { return outcomes[0]->done() && outcomes[1]->done() && outcomes[2]->done(); }));
    // One hook call for three requests and two managers: expiry belongs to the shared renewal, not
    // to each request waiting on it.
    EXPECT_EQ(storage->expiries.load(), 1);
    EXPECT_FALSE(storage->tokens());
    EXPECT_EQ(renewals(), 1u);
    for (const auto& outcome : outcomes) {
        ASSERT_NE(outcome->exception(), nullptr);
        // The waiting requests were refused with code 1001 but fail with the renewal's error,
        // 1009, so the caller learns that signing in again is needed.
        EXPECT_EQ(outcome->exception()->kind(), ClientAPIException::Case::invalidRenewTokenException);
        EXPECT_EQ(outcome->exception()->code(), 1009);
        EXPECT_EQ(outcome->exception()->errorDescription(), "Renew token expired");
    }
}

TEST_F(TokenRenewalTest, AHundredConcurrentRefusalsStillMakeOneRenewal) {
    answerRenewal(200, R"({"token":"new","renew_token":"renew-2"})");
    auto managerA = makeRecordingManager(configuration, storage, log);
    auto managerB = makeRecordingManager(configuration, storage, log);
    std::vector<std::shared_ptr<Request<Data>>> requests;
    std::vector<std::shared_ptr<Outcome<Data>>> outcomes;
    // Requests alternate between the two managers without waiting for each other, so refusals
    // arrive while the renewal is in any state.
    for (int i = 0; i < 100; ++i) {
        requests.push_back(dataRequest());
        outcomes.push_back(watch(requests.back()));
        (i % 2 ? managerA : managerB)->execute(requests.back());
    }
    // Let the renewal finish while about half are still on their way back with the old
    // token: those must be replayed with the new one, not start a second renewal.
    ASSERT_TRUE(runUntil([] { return parkedRequests() >= 50; }));
    renewalGate->open();
    ASSERT_TRUE(runUntil([&] {
        for (const auto& outcome : outcomes) {
            if (!outcome->done()) return false;
        }
        return true;
    }));
    EXPECT_EQ(renewals(), 1u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i]->calls, 1);
        ASSERT_TRUE(outcomes[i]->success) << i;
        // Exactly one retry holds also for requests refused after the renewal had ended: they are
        // sent again with the new token and do not wait for another renewal.
        EXPECT_EQ(requests[i]->retryCount, 1u);
    }
}

TEST_F(TokenRenewalTest, ARequestRefusedAgainAfterTheRenewalFailsInsteadOfLooping) {
    // Replaces the route from SetUp with one that refuses the new token too, so the replay is
    // bound to fail.
    service.route("GET", "/v1/data", [](const RecordedRequest&) {
        return ScriptedResponse::json(401, errorBody(1001, "Unauthorized"));
    });
    answerRenewal(200, R"({"token":"new","renew_token":"renew-2"})");
    renewalGate->open();
    auto manager = makeRecordingManager(configuration, storage, log);
    auto request = dataRequest();
    auto outcome = watch(request);
    manager->execute(request);
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_NE(outcome->exception(), nullptr);
    EXPECT_EQ(outcome->exception()->kind(), ClientAPIException::Case::unauthorizedException);
    EXPECT_EQ(renewals(), 1u);
    // The first attempt and one replay. A third request here would mean that the second refusal
    // had started the cycle again.
    EXPECT_EQ(service.requestCount("/v1/data"), 2u);
    EXPECT_EQ(request->retryCount, 1u);
}

TEST_F(TokenRenewalTest, AnUndecodableRenewalFailsWaitingRequestsWithTheirOwnError) {
    // The status is 200 but the body cannot be decoded, so the renewal yields neither tokens nor a
    // server error to pass on. The waiting request then gets its own 401 back.
    answerRenewal(200, "not json");
    renewalGate->open();
    auto manager = makeRecordingManager(configuration, storage, log);
    auto request = dataRequest();
    auto outcome = watch(request);
    manager->execute(request);
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_NE(outcome->exception(), nullptr);
    EXPECT_EQ(outcome->exception()->kind(), ClientAPIException::Case::unauthorizedException);
    // A garbled answer does not prove that the renew token is invalid, so the stored tokens stay
    // and the expiry hook does not run. A later refusal can try the renewal again.
    EXPECT_EQ(storage->tokens(), Tokens(std::nullopt, "old", "renew-1"));
    EXPECT_EQ(storage->expiries.load(), 0);
}

TEST_F(TokenRenewalTest, SomeRequestsNeverWaitForARenewal) {
    // A working renewal is ready although none is expected. If a case started one by mistake, it
    // would finish and show in the count instead of hanging until the time limit.
    answerRenewal(200, R"({"token":"new","renew_token":"renew-2"})");
    renewalGate->open();
    struct Case {
        const char* name;
        bool isAuthRequest;
        std::shared_ptr<Configuration> configuration;
        std::optional<Tokens> tokens;
        ScriptedResponse answer;
        ClientAPIException::Case expected;
    };
    // The sign-in base already ends in /v1, so the path "/data" leads to the same /v1/data route
    // that the other cases reach from the API base.
    auto signInHost = std::make_shared<Configuration>(
        std::make_shared<StaticURLProvider>(service.url("/v1"), service.baseURL()), std::nullopt,
        Configuration::AuthorizationType::basicAuth);
    // Each case takes away one condition for waiting: being an ordinary request, having stored
    // tokens, going to a host other than the sign-in one, and carrying the unauthorized code. The
    // last case shows that status 401 alone is not enough.
    const Case cases[] = {
        {"auth request", true, configuration, Tokens(std::nullopt, "old", "renew-1"),
         ScriptedResponse::json(401, errorBody(1001)), ClientAPIException::Case::unauthorizedException},
        {"no stored tokens", false, configuration, std::nullopt, ScriptedResponse::json(401, errorBody(1001)),
         ClientAPIException::Case::unauthorizedException},
        {"sign-in host", false, signInHost, Tokens(std::nullopt, "old", "renew-1"),
         ScriptedResponse::json(401, errorBody(1001)), ClientAPIException::Case::unauthorizedException},
        {"401 without the unauthorized code", false, configuration, Tokens(std::nullopt, "old", "renew-1"),
         ScriptedResponse::json(401, "{}"), ClientAPIException::Case::unknownException},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage->setTokens(c.tokens);
        // The queued answer is used before the route from SetUp and serves one request, so each
        // pass must queue its own.
        service.enqueue("GET", "/v1/data", c.answer);
        // The sign-in-host case sends to the sign-in base URL, which contains that host's text.
        auto manager = makeRecordingManager(c.configuration, storage, log);
        auto request = Request<Data>::make(c.isAuthRequest, std::make_shared<TestEndpoint>("/data"));
        auto outcome = watch(request);
        if (c.configuration == signInHost) {
            request->baseUrl.clear();
            // Overrides the base URL so that the request goes to the sign-in address. It borrows
            // the recording manager's network session, and with it the interceptor built for the
            // same configuration.
            struct SignIn : Manager {
                using Manager::Manager;
                std::string baseURL() const override { return configuration->authBaseURL(); }
            };
            SignIn signIn(manager->networkSession, c.configuration, storage, nullptr, nullptr, std::nullopt);
            signIn.execute(request);
        } else {
            // The request made above has the path for the sign-in base, so this branch builds
            // another. It must be watched again, because the first outcome is tied to the request
            // being dropped.
            request = Request<Data>::make(c.isAuthRequest, std::make_shared<TestEndpoint>("/v1/data"));
            outcome = watch(request);
            manager->execute(request);
        }
        ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
        ASSERT_NE(outcome->exception(), nullptr);
        EXPECT_EQ(outcome->exception()->kind(), c.expected);
        // The server is shared by all cases and its list is not cleared, so the count must still
        // be zero after each pass.
        EXPECT_EQ(renewals(), 0u);
    }
}
