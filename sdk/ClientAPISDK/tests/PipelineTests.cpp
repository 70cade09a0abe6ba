// The request pipeline against a real HTTP server on loopback.
#include "ClientAPISDK/DefaultRequestRetryExtension.h"
#include "ClientAPISDK/Manager.h"
#include "ClientAPISDK/ParameterEncoder.h"
#include "ClientAPISDK/User.h"

#include <cmath>

#include "SdkTestSupport.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/LoopbackHttpService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace clientapi;
using namespace sdktest;
using testsupport::LoopbackHttpService;
using testsupport::ScriptedResponse;

namespace {

// Each test gets its own server, storage and log, because gtest builds a new fixture object per
// test. Routes, recorded requests and tokens therefore do not carry over from one test to the
// next.
class PipelineTest : public ::testing::Test {
protected:
    LoopbackHttpService service;
    std::shared_ptr<TestTokensStorage> storage = std::make_shared<TestTokensStorage>();
    std::shared_ptr<RecordingSession::Log> log = std::make_shared<RecordingSession::Log>();

    // The sign-in base URL is the loopback server in all cases. The API base URL is the same
    // server unless a caller passes another one.
    std::shared_ptr<Configuration> configuration(Configuration::AuthorizationType type = Configuration::AuthorizationType::basicAuth,
                                                 std::optional<std::string> api = std::nullopt) {
        return std::make_shared<Configuration>(
            std::make_shared<StaticURLProvider>(service.baseURL(), api.value_or(service.baseURL())), std::nullopt, type);
    }

    // Runs one request to its end. Callbacks are attached before execute, since an answer that
    // came first would go unseen. The wait pumps the main queue, where the callbacks are expected.
    // The checks are non-fatal, so after a timeout the caller still gets an outcome, with neither
    // success nor failure filled in.
    template <typename T>
    std::shared_ptr<Outcome<T>> run(Manager& manager, const std::shared_ptr<Request<T>>& request) {
        auto outcome = watch(request);
        manager.execute(request);
        EXPECT_TRUE(runUntil([&] { return outcome->done(); }));
        // One more drain after the first callback lets a wrongly queued second callback run, so
        // that the check for exactly one call can catch it.
        platform::RunLoop::drainMainQueue();
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMainThread);
        return outcome;
    }
};

// Sets a header in list order, so the order of adapters shows in the value.
class AppendingAdapter : public RequestAdapterExtension {
public:
    explicit AppendingAdapter(std::string mark) : mark_(std::move(mark)) {}
    // Appending to X-Order keeps a trace of each adapter that ran: marks "1" and "2" give "12" in
    // list order and "21" if reversed. X-Shared is overwritten instead, to be compared with a
    // header of the same name set by the endpoint.
    void adapt(DataRequestPtr& request) override {
        request->headers["X-Order"] += mark_;
        request->headers["X-Shared"] = "adapter";
    }

private:
    std::string mark_;
};

// A model that tells where it was decoded.
struct DecodedWhere {
    // The thread is sampled inside the constructor, so the flag tells where decoding happened and
    // not where the callback ran. A body without "pad" gives a padding of 0.
    explicit DecodedWhere(const nlohmann::json& object)
        : onMainThread(platform::isMainThread()), padding(object.value("pad", std::string()).size()) {}
    bool onMainThread;
    std::size_t padding;
};

} // namespace

TEST_F(PipelineTest, SuccessDecodesAndReportsOnceOnTheMainQueue) {
    ScriptedResponse answer = ScriptedResponse::json(200, R"({"id":5,"username":"u"})");
    answer.headers.add("X-Request-ID", "r-1");
    service.respond("GET", "/v1/users/current", answer);
    Manager manager(configuration(), storage, nullptr, nullptr, std::nullopt);
    auto outcome = run(manager, Request<User>::make(false, std::make_shared<TestEndpoint>("/v1/users/current")));
    ASSERT_TRUE(outcome->success);
    EXPECT_EQ(outcome->success->data, User(5, "u"));
    // Header lookup ignores case in both directions: a lower-case query finds the name as the
    // server spelled it, and an upper-case query finds the value.
    EXPECT_EQ(outcome->success->headers->exactName("x-request-id"), "X-Request-ID");
    EXPECT_EQ(outcome->success->headers->value("X-REQUEST-ID"), "r-1");
}

// A large answer (a whole gateway catalogue) would hold the main queue for a visible time
// while it decodes: it is decoded apart, and its callback still runs on the main queue.
TEST_F(PipelineTest, LargeAnswersDecodeOffTheMainQueueAndReportOnIt) {
    struct Case {
        std::size_t padding;
        bool decodedOnMain;
    };
    // The JSON around the padding adds 10 bytes, so the bodies are 110, 204810, 307210 and 4194314
    // bytes long. The switch to decoding off the main queue must lie between the second and the
    // third. The test does not pin the exact limit, so moving it within that gap keeps the test
    // passing.
    const Case cases[] = {{100, true}, {200 * 1024, true}, {300 * 1024, false}, {4 * 1024 * 1024, false}};
    Manager manager(configuration(), storage, nullptr, nullptr, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padding);
        // The answer for the same path is replaced on each pass. The padding check below would
        // notice an answer left over from the pass before.
        service.respond("GET", "/catalogue",
                        ScriptedResponse::json(200, nlohmann::json{{"pad", std::string(c.padding, 'x')}}.dump()));
        auto outcome = run(manager, Request<DecodedWhere>::make(false, std::make_shared<TestEndpoint>("/catalogue")));
        ASSERT_TRUE(outcome->success && outcome->success->data);
        EXPECT_EQ(outcome->success->data->padding, c.padding);
        EXPECT_EQ(outcome->success->data->onMainThread, c.decodedOnMain);
    }
}

TEST_F(PipelineTest, StatusDecidesBetweenTheTwoCallbacks) {
    struct Case { int status; bool success; };
    // The pairs 199/200 and 299/300 sit on both edges of the success range, so an off-by-one in
    // either comparison fails a case.
    const Case cases[] = {{200, true}, {204, true}, {299, true}, {199, false}, {300, false}, {304, false}, {404, false}, {500, false}};
    Manager manager(configuration(), storage, nullptr, nullptr, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // HTTP allows no body with 204 and 304, so those two are sent empty. For the other
        // statuses "{}" is enough, since a User decodes from an object with no fields.
        service.enqueue("GET", "/s", ScriptedResponse::json(c.status, c.status == 204 || c.status == 304 ? "" : "{}"));
        auto outcome = run(manager, Request<User>::make(false, std::make_shared<TestEndpoint>("/s")));
        EXPECT_EQ(outcome->success.has_value(), c.success);
        if (c.success) {
            // An empty or undecodable 2xx body is still a success, with no data.
            EXPECT_EQ(outcome->success->data.has_value(), c.status != 204);
        } else {
            ASSERT_NE(outcome->exception(), nullptr);
            EXPECT_EQ(outcome->exception()->kind(), ClientAPIException::Case::unknownException);
            // libcurl takes a 1xx answer as informational and fails the exchange itself.
            if (c.status >= 200) {
                EXPECT_EQ(outcome->exception()->code(), c.status);
            }
        }
    }
}

TEST_F(PipelineTest, ErrorBodiesBecomeTheirCaseAndKeepTheRawBody) {
    // The body carries code 1005 under "errors". That code, not the 403 status, selects the
    // exception case, and the message becomes its description.
    std::string body = errorBody(1005, "Wrong password");
    service.respond("POST", "/v1/tokens", ScriptedResponse::json(403, body));
    Manager manager(configuration(), storage, nullptr, nullptr, std::nullopt);
    auto outcome = run(manager, Request<User>::make(false, std::make_shared<TestEndpoint>("/v1/tokens", HTTPMethod::post,
                                                                                          Parameters{{"u", 1}})));
    ASSERT_NE(outcome->exception(), nullptr);
    EXPECT_EQ(outcome->exception()->kind(), ClientAPIException::Case::invalidPasswordException);
    EXPECT_EQ(outcome->exception()->errorDescription(), "Wrong password");
    // The failure callback gets the raw response next to the mapped exception, so a caller can
    // still read fields that the exception does not carry.
    ASSERT_TRUE(outcome->failureResponse);
    EXPECT_EQ(outcome->failureResponse->data, body);
}

TEST_F(PipelineTest, RequestsThatCannotBeBuiltStillFailThroughTheirCallback) {
    // A space is not allowed in a host name, so no URL can be formed from either base. The failure
    // is then a URLBuildError and not a ClientAPIException, yet it arrives through the same
    // callback, once and on the main thread, as run checks.
    auto broken = std::make_shared<Configuration>(std::make_shared<StaticURLProvider>("https://sign in", "https://api .test"),
                                                  std::nullopt, Configuration::AuthorizationType::basicAuth);
    Manager manager(broken, storage, nullptr, nullptr, std::nullopt);
    auto outcome = run(manager, Request<User>::make(false, std::make_shared<TestEndpoint>("/v1/users/current")));
    EXPECT_NE(errorAs<URLBuildError>(outcome->failure), nullptr);

    Manager working(configuration(), storage, nullptr, nullptr, std::nullopt);
    // JSON has no way to write NaN, so encoding the parameters fails even though the URL is good.
    auto encoding = run(working, Request<User>::make(false, std::make_shared<TestEndpoint>(
                                                                "/x", HTTPMethod::post, Parameters{{"n", std::nan("")}})));
    ASSERT_NE(errorAs<ParameterEncodingError>(encoding.get()->failure), nullptr);
    // This count speaks for the second manager, whose base URL is the loopback server: the
    // encoding error came before anything was sent.
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(PipelineTest, AuthorizationHeaderFollowsTheConfiguredScheme) {
    service.respond("GET", "/a", ScriptedResponse::json(200, "{}"));
    struct Case { Configuration::AuthorizationType type; std::optional<std::string> token; std::optional<std::string> header; };
    // The basic scheme encodes "token:" plus the access token, so "abc" becomes the Base64 of
    // "token:abc", which is dG9rZW46YWJj. The bearer scheme sends the token as it is. With no
    // stored tokens the header must be missing altogether, not empty.
    const Case cases[] = {
        {Configuration::AuthorizationType::basicAuth, "abc", std::string("Basic dG9rZW46YWJj")},
        {Configuration::AuthorizationType::bearerToken, "abc", std::string("Bearer abc")},
        {Configuration::AuthorizationType::basicAuth, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Earlier cases used the same path, so the list is emptied to make entry 0 the request of
        // this case.
        service.clearRequests();
        storage->setTokens(c.token ? std::optional<Tokens>(Tokens(std::nullopt, c.token, "r")) : std::nullopt);
        Manager manager(configuration(c.type), storage, nullptr, nullptr, std::nullopt);
        run(manager, Request<Data>::make(false, std::make_shared<TestEndpoint>("/a")));
        EXPECT_EQ(service.requests().at(0).header("Authorization"), c.header);
    }
}

TEST_F(PipelineTest, AdaptersRunInListOrderAndEndpointHeadersWin) {
    service.respond("GET", "/h", ScriptedResponse::json(200, "{}"));
    // The retry extension between the two adapters does not adapt requests. It shows that a mixed
    // list is filtered without disturbing the order of the adapters.
    Extensions extensions = std::vector<std::shared_ptr<Extension>>{
        std::make_shared<AppendingAdapter>("1"), std::make_shared<DefaultRequestRetryExtension>(),
        std::make_shared<AppendingAdapter>("2")};
    Manager manager(configuration(), storage, nullptr, nullptr, extensions);
    run(manager, Request<Data>::make(false, std::make_shared<TestEndpoint>("/h", HTTPMethod::get, std::nullopt, true,
                                                                           HeaderDictionary{{"X-Shared", "endpoint"}})));
    auto recorded = service.requests().at(0);
    EXPECT_EQ(recorded.header("X-Order"), "12");
    // Both adapters wrote "adapter" to this header. The endpoint's value survives because it takes
    // precedence over theirs, so an endpoint can override what an extension sets for all requests.
    EXPECT_EQ(recorded.header("X-Shared"), "endpoint");
    EXPECT_EQ(recorded.header("Accept-Encoding"), "gzip;q=1.0, compress;q=0.5");
    EXPECT_NE(recorded.header("User-Agent")->find("ClientAPISDK/"), std::string::npos);
}

TEST_F(PipelineTest, TransportFailuresReachTheFailureCallbackWithTheirCode) {
    // The probe server is destroyed at the end of the inner block, which leaves a port number that
    // was just in use and now has no listener. Connecting to it is refused at once, without
    // waiting for a timeout.
    int closedPort = 0;
    {
        LoopbackHttpService probe;
        closedPort = probe.port();
    }
    auto offline = std::make_shared<Configuration>(
        std::make_shared<StaticURLProvider>(std::nullopt, "http://127.0.0.1:" + std::to_string(closedPort)), std::nullopt,
        Configuration::AuthorizationType::basicAuth);
    Manager manager(offline, storage, nullptr, nullptr, std::nullopt);
    auto outcome = run(manager, Request<Data>::make(false, std::make_shared<TestEndpoint>("/x")));
    ASSERT_NE(outcome->exception(), nullptr);
    EXPECT_EQ(outcome->exception()->kind(), ClientAPIException::Case::unknownException);
    // No HTTP answer exists here, so the code is a negative transport code instead of a status.
    EXPECT_EQ(outcome->exception()->code(), -1004);
}

TEST_F(PipelineTest, ServerErrorsAreRetriedAfterTheirDelayOnTheVirtualClock) {
    // The virtual clock must be in place before the request runs, so that the retry delays are
    // measured on it and the test need not wait 35 real seconds.
    platform::VirtualClock::Scope clock;
    // Queued answers are used up first, in order, and the standing answer serves what follows: the
    // three attempts see 503, 500 and 200.
    service.enqueue("GET", "/flaky", ScriptedResponse::json(503, "{}"));
    service.enqueue("GET", "/flaky", ScriptedResponse::json(500, "{}"));
    service.respond("GET", "/flaky", ScriptedResponse::json(200, R"({"id":1})"));
    // Equal numbers in each pair fix the delay, so the first retry comes after 5 seconds and the
    // second after 30. A real range would make the clock steps below unreliable.
    Extensions extensions = std::vector<std::shared_ptr<Extension>>{std::make_shared<DefaultRequestRetryExtension>(
        3, std::vector<DefaultRequestRetryExtension::Interval>{{5, 5}, {30, 30}})};
    auto manager = makeRecordingManager(configuration(), storage, log, extensions);
    auto request = Request<User>::make(false, std::make_shared<TestEndpoint>("/flaky"));
    // The steps of run are done by hand here, because run would block until a callback while this
    // test has to move the clock in between.
    auto outcome = watch(request);
    manager->execute(request);

    // Time may move only once the re-send is scheduled. An earlier advance would pass before the
    // timer existed, and the 5 seconds would then count from the later time.
    ASSERT_TRUE(runUntil([&] { return log->scheduled.load() == 1; }));
    // 4900 ms is just short of the 5 second delay, and the next 100 ms reach it exactly. The same
    // is done below with 29 seconds and 1 second against the delay of 30.
    clock.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(service.requestCount(), 1u);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(runUntil([&] { return log->scheduled.load() == 2; }));
    EXPECT_EQ(service.requestCount(), 2u);
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(service.requestCount(), 2u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->success);
    EXPECT_EQ(outcome->success->data, User(1));
    // Two retries on top of the first attempt make the three requests counted at the server.
    EXPECT_EQ(request->retryCount, 2u);
    EXPECT_EQ(service.requestCount(), 3u);
}

TEST_F(PipelineTest, WithoutRetryPoliciesServerErrorsFailAtOnce) {
    service.respond("GET", "/down", ScriptedResponse::json(500, "{}"));
    Manager manager(configuration(), storage, nullptr, nullptr, std::nullopt);
    // The request is kept in a variable because its retry count is read after the run.
    auto request = Request<Data>::make(false, std::make_shared<TestEndpoint>("/down"));
    auto outcome = run(manager, request);
    EXPECT_EQ(outcome->exception()->code(), 500);
    EXPECT_EQ(request->retryCount, 0u);
    EXPECT_EQ(service.requestCount(), 1u);
}
