// The SDK's own endpoints and managers against loopback servers.
#include "ClientAPISDK/ClientAPI.h"
#include "ClientAPISDK/IPInsight.h"
#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/User.h"
#include "ClientAPISDK/UserService.h"
#include "ClientAPISDK/UserServicesCredentials.h"

#include "SdkTestSupport.h"

#include "platform/concurrency/VirtualClock.h"
#include "testsupport/LoopbackHttpService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace clientapi;
using namespace sdktest;
using testsupport::LoopbackHttpService;
using testsupport::ScriptedResponse;

namespace {

// Runs the endpoint factories and managers of the SDK against two loopback HTTP servers, one for
// sign-in and one for the API, and checks both the requests that arrive and the models that come
// back. A test scripts the server's answer, starts a call whose handlers write into a shared
// Result, and waits with runUntil for its done flag before it reads the outcome. Scripting must
// come before the call. GoogleTest builds a new fixture for each test, so scripted answers,
// recorded requests and stored tokens don't carry over.
class ManagerEndpointTest : public ::testing::Test {
protected:
    LoopbackHttpService signInHost;
    LoopbackHttpService apiHost;
    std::shared_ptr<TestTokensStorage> storage = std::make_shared<TestTokensStorage>();

    // The sign-in address goes first and the API address second; swapping them would send
    // registration to the wrong host. The duration is a token lifetime in seconds, and without one
    // a login body carries no renew_expires_at.
    std::shared_ptr<Configuration> configuration(std::optional<double> duration = std::nullopt) {
        return Configuration::make(std::make_shared<StaticURLProvider>(signInHost.baseURL(), apiHost.baseURL()),
                                   std::nullopt, Configuration::AuthorizationType::basicAuth, duration);
    }

    // Outcome of one asynchronous call. It needs done as well as response, because a failed call
    // leaves response empty, just like one that hasn't finished.
    template <typename U>
    struct Result {
        std::optional<Response<U>> response;
        Error error;
        bool done = false;
    };

    // The handler holds its own shared_ptr to the Result, so the target stays alive even if a
    // failed ASSERT ends the test body before the answer comes.
    template <typename U>
    static SuccessHandler<U> onSuccess(const std::shared_ptr<Result<U>>& result) {
        return [result](std::optional<Response<U>> response) {
            result->response = std::move(response);
            result->done = true;
        };
    }
    template <typename U>
    static FailureHandler onFailure(const std::shared_ptr<Result<U>>& result) {
        return [result](Error error) {
            result->error = error;
            result->done = true;
        };
    }
};

} // namespace

TEST_F(ManagerEndpointTest, EachEndpointHasItsMethodPathAndParameters) {
    struct Case {
        std::shared_ptr<Endpoint> endpoint;
        HTTPMethod method;
        const char* path;
        std::optional<Parameters> parameters;
        bool authentication;
    };
    // An argument that isn't given is left out of the parameters, not sent as null: login without
    // a lifetime has just username and password. For recommendedServers an empty list and no list
    // differ: the first yields the filter key with an empty array, the second no parameters at
    // all. Protocols appear as raw values in the order given, so udp, ikev2 becomes openvpn_udp,
    // ikev2_ipsec. Token renewal isn't an authentication endpoint here, although login and
    // registration are.
    const Case cases[] = {
        {Endpoint::login("u", "p", std::nullopt), HTTPMethod::post, "/v1/tokens", Parameters{{"username", "u"}, {"password", "p"}}, true},
        {Endpoint::registerUser("u", "p"), HTTPMethod::post, "/v1/users", Parameters{{"username", "u"}, {"password", "p"}}, true},
        {Endpoint::tokenRenew("r", std::nullopt), HTTPMethod::post, "/v1/tokens/renew", Parameters{{"renew_token", "r"}}, false},
        {Endpoint::ipInsights(std::nullopt), HTTPMethod::get, "/v1/users/current/insights", std::nullopt, false},
        {Endpoint::ipInsights("1.2.3.4"), HTTPMethod::get, "/v1/users/current/insights", Parameters{{"ip", "1.2.3.4"}}, false},
        {Endpoint::changePassword("n"), HTTPMethod::put, "/v1/users/current", Parameters{{"password", "n"}}, false},
        {Endpoint::recommendedServers(std::vector<ServerProtocol>{ServerProtocol::udp, ServerProtocol::ikev2}), HTTPMethod::get,
         "/v1/users/current/servers/bundles/recommendations",
         Parameters{{"filters[technology.identifier]", {"openvpn_udp", "ikev2_ipsec"}}}, false},
        {Endpoint::recommendedServers(std::vector<ServerProtocol>{}), HTTPMethod::get,
         "/v1/users/current/servers/bundles/recommendations", Parameters{{"filters[technology.identifier]", Parameters::array()}}, false},
        {Endpoint::recommendedServers(std::nullopt), HTTPMethod::get, "/v1/users/current/servers/bundles/recommendations", std::nullopt, false},
        {Endpoint::serverBundles(), HTTPMethod::get, "/v1/users/current/servers/bundles", std::nullopt, false},
        {Endpoint::userServices(), HTTPMethod::get, "/v1/users/current/services", std::nullopt, false},
        {Endpoint::servicesCredentials(), HTTPMethod::get, "/v1/users/current/services/credentials", std::nullopt, false},
        {Endpoint::currentUser(), HTTPMethod::get, "/v1/users/current", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Some paths occur in several rows, recommendations in three, so a failure needs the
        // compared values as well as this trace to find its row.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.endpoint->method(), c.method);
        EXPECT_EQ(c.endpoint->path(), c.path);
        EXPECT_EQ(c.endpoint->parameters(), c.parameters);
        EXPECT_EQ(c.endpoint->isAuthenticationEndpoint(), c.authentication);
        // This holds for the GET endpoints too, although the facade test below finds their
        // parameters in the query string.
        EXPECT_TRUE(c.endpoint->usesJSONEncoding());
        EXPECT_FALSE(c.endpoint->headers());
    }
}

TEST_F(ManagerEndpointTest, RenewalExpiryIsNowPlusTheDurationOnTheTwentyFourHourClock) {
    using namespace std::chrono;
    // The clock stands at 13:20, so 3600 seconds give 14:20:00 and 600 seconds give 13:30:00. An
    // afternoon hour matters: a twelve-hour format would write 02:20:00, while a morning time
    // would look the same in both.
    platform::VirtualClock::Scope clock(sys_days{year{2027} / 3 / 1} + hours{13} + minutes{20});
    EXPECT_EQ(Endpoint::login("u", "p", 3600.0)->parameters()->at("renew_expires_at"), "2027-03-01 14:20:00");
    EXPECT_EQ(Endpoint::tokenRenew("r", 600.0)->parameters(),
              Parameters({{"renew_token", "r"}, {"renew_expires_at", "2027-03-01 13:30:00"}}));
}

TEST_F(ManagerEndpointTest, TheFacadeSendsEachCallToItsHostAndDecodesItsModel) {
    storage->setTokens(Tokens(std::nullopt, "access", "renew"));
    ClientAPI api(configuration(), storage, nullptr, nullptr, std::nullopt);
    // Managers share network sessions in pairs: users with authentication, and IP with server
    // bundles. Whether the two pairs differ from each other is not checked.
    EXPECT_EQ(api.usersManager->networkSession, api.authenticationManager->networkSession);
    EXPECT_EQ(api.ipManager->networkSession, api.serverBundlesManager->networkSession);
    // The facade's authentication manager has no token storage, unlike the one built directly in
    // LoginStoresTheTokensItReceives, which writes its tokens there.
    EXPECT_FALSE(api.authenticationManager->tokensStorage);

    // One respond entry answers both insight calls below, whereas enqueue, used in the login test,
    // hands out its answers one after another.
    apiHost.respond("GET", "/v1/users/current/insights", ScriptedResponse::json(200, R"({"ip":"1.2.3.4","protected":false})"));
    apiHost.respond("GET", "/v1/users/current/servers/bundles",
                    ScriptedResponse::json(200, R"([{"id":1,"identifier":"private","type":"filtration","bundles":[{"id":2}]}])"));
    apiHost.respond("GET", "/v1/users/current/services",
                    ScriptedResponse::json(200, R"([{"id":3,"expires_at":"2027-05-01 18:00:00","service":{"identifier":"vpn"}}])"));
    apiHost.respond("GET", "/v1/users/current/services/credentials", ScriptedResponse::json(200, R"({"username":"u","password":"p"})"));
    // Answers are keyed by method and path together, so GET and PUT on this path can be scripted
    // separately.
    apiHost.respond("GET", "/v1/users/current", ScriptedResponse::json(200, R"({"id":9,"username":"member"})"));
    apiHost.respond("PUT", "/v1/users/current", ScriptedResponse::json(200, "{}"));
    apiHost.respond("GET", "/v1/users/current/servers/bundles/recommendations", ScriptedResponse::json(200, "[]"));
    signInHost.respond("POST", "/v1/users", ScriptedResponse::json(201, R"({"id":10})"));

    // All nine calls start before the test waits for the first, so the checks below don't rely on
    // the order in which requests arrive.
    auto insight = std::make_shared<Result<IPInsight>>();
    api.ipManager->ipInsights<IPInsight>(std::nullopt, onSuccess(insight), onFailure(insight));
    auto insightFor = std::make_shared<Result<IPInsight>>();
    api.ipManager->ipInsights<IPInsight>("1.2.3.4", onSuccess(insightFor), onFailure(insightFor));
    auto bundles = std::make_shared<Result<std::vector<ServerBundle>>>();
    api.serverBundlesManager->serverBundles<ServerBundle>(onSuccess(bundles), onFailure(bundles));
    auto recommended = std::make_shared<Result<std::vector<ServerBundle>>>();
    // The type argument here is the whole list, while serverBundles and userServices take the
    // element type and return a vector of it.
    api.serverBundlesManager->recommendedServers<std::vector<ServerBundle>>(
        std::vector<ServerProtocol>{ServerProtocol::udp, ServerProtocol::ikev2}, onSuccess(recommended), onFailure(recommended));
    auto services = std::make_shared<Result<std::vector<UserService>>>();
    api.usersManager->userServices<UserService>(onSuccess(services), onFailure(services));
    auto credentials = std::make_shared<Result<UserServicesCredentials>>();
    api.usersManager->servicesCredentials<UserServicesCredentials>(onSuccess(credentials), onFailure(credentials));
    auto user = std::make_shared<Result<User>>();
    api.usersManager->currentUser<User>(onSuccess(user), onFailure(user));
    auto changed = std::make_shared<Result<Data>>();
    api.usersManager->changePassword<Data>("new secret", onSuccess(changed), onFailure(changed));
    auto registered = std::make_shared<Result<User>>();
    api.authenticationManager->registerUser<User>("u", "p", onSuccess(registered), onFailure(registered));

    // A failure sets done as well, so this shows that the calls ended; the checks after it show
    // what they returned.
    ASSERT_TRUE(runUntil([&] {
        return insight->done && insightFor->done && bundles->done && recommended->done && services->done &&
               credentials->done && user->done && changed->done && registered->done;
    }));
    // Equality covers the absent members too: country, city and the rest must stay empty when the
    // JSON doesn't have them.
    EXPECT_EQ(insight->response->data, IPInsight("1.2.3.4", {}, {}, {}, {}, false));
    EXPECT_EQ(bundles->response->data->at(0).bundles->at(0).id, 2);
    EXPECT_EQ(services->response->data->at(0).service->identifier, "vpn");
    EXPECT_EQ(credentials->response->data, UserServicesCredentials(std::nullopt, "u", "p"));
    EXPECT_EQ(user->response->data, User(9, "member"));
    EXPECT_TRUE(changed->response);
    EXPECT_EQ(registered->response->data, User(10));

    EXPECT_EQ(apiHost.requests("/v1/users/current/insights").size(), 2u);
    // A multiset ignores arrival order but still counts duplicates. The call without an address
    // must send an empty query, not an empty ip parameter.
    std::multiset<std::string> insightQueries;
    for (const auto& request : apiHost.requests("/v1/users/current/insights")) insightQueries.insert(request.query);
    EXPECT_EQ(insightQueries, (std::multiset<std::string>{"", "ip=1.2.3.4"}));
    // Decoded, the key reads filters[technology.identifier][], repeated once per protocol, with
    // the brackets percent-encoded as %5B and %5D.
    EXPECT_EQ(apiHost.requests("/v1/users/current/servers/bundles/recommendations").at(0).query,
              "filters%5Btechnology.identifier%5D%5B%5D=openvpn_udp&filters%5Btechnology.identifier%5D%5B%5D=ikev2_ipsec");
    // Reading the user and changing the password both hit this path, so the request is picked by
    // its method.
    auto put = apiHost.requests("/v1/users/current");
    auto change = std::find_if(put.begin(), put.end(), [](const auto& r) { return r.method == "PUT"; });
    ASSERT_NE(change, put.end());
    EXPECT_EQ(change->body, R"({"password":"new secret"})");
    EXPECT_EQ(change->header("Content-Type"), "application/json");
    EXPECT_EQ(signInHost.requestCount(), 1u);
    EXPECT_EQ(signInHost.requests().at(0).path, "/v1/users");
    // The count matches the whole path: this host did receive /v1/users/current, yet the count for
    // /v1/users is zero.
    EXPECT_EQ(apiHost.requestCount("/v1/users"), 0u);
}

TEST_F(ManagerEndpointTest, LoginStoresTheTokensItReceives) {
    // The two answers are used up in order: the first login gets valid tokens, the second gets a
    // body that isn't JSON.
    signInHost.enqueue("POST", "/v1/tokens", ScriptedResponse::json(200, R"({"token":"access","renew_token":"renew","user_id":4})"));
    signInHost.enqueue("POST", "/v1/tokens", ScriptedResponse::json(200, "<html>"));
    AuthenticationManager manager(configuration(), storage, nullptr, nullptr, std::nullopt);

    auto first = std::make_shared<Result<Tokens>>();
    manager.login<Tokens>("member@example.test", "secret", onSuccess(first), onFailure(first));
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    EXPECT_EQ(storage->tokens(), Tokens(4, "access", "renew"));
    auto login = signInHost.requests("/v1/tokens").at(0);
    // Comparing parsed JSON keeps the check independent of the order of the keys in the body.
    EXPECT_EQ(nlohmann::json::parse(login.body), nlohmann::json({{"username", "member@example.test"}, {"password", "secret"}}));

    // A body that is no Tokens leaves the storage without tokens; success is still called.
    auto second = std::make_shared<Result<Tokens>>();
    manager.login<Tokens>("member@example.test", "secret", onSuccess(second), onFailure(second));
    ASSERT_TRUE(runUntil([&] { return second->done; }));
    ASSERT_TRUE(second->response);
    // An undecodable body with status 200 is reported as a response with empty data. The storage
    // is then emptied, so the tokens from the first login don't survive the second.
    EXPECT_FALSE(second->response->data);
    EXPECT_FALSE(storage->tokens());

    manager.invalidateTokens();
    EXPECT_EQ(storage->expiries.load(), 1);
    // The storage may be null; invalidateTokens then does nothing, and the count of the other
    // manager's storage stays at 1.
    AuthenticationManager withoutStorage(configuration(), nullptr, nullptr, nullptr, std::nullopt);
    withoutStorage.invalidateTokens();
    EXPECT_EQ(storage->expiries.load(), 1);
}

TEST_F(ManagerEndpointTest, LoginWithATokenLifetimeSendsItsExpiry) {
    signInHost.respond("POST", "/v1/tokens", ScriptedResponse::json(200, R"({"token":"a","renew_token":"r"})"));
    AuthenticationManager manager(configuration(3600.0), storage, nullptr, nullptr, std::nullopt);
    auto result = std::make_shared<Result<Tokens>>();
    manager.login<Tokens>("u", "p", onSuccess(result), onFailure(result));
    ASSERT_TRUE(runUntil([&] { return result->done; }));
    auto body = nlohmann::json::parse(signInHost.requests("/v1/tokens").at(0).body);
    ASSERT_TRUE(body.contains("renew_expires_at"));
    auto expiry = ResponseDateFormatter::shared().date(body["renew_expires_at"].get<std::string>());
    ASSERT_TRUE(expiry);
    // This test runs on the real clock, so it checks a range. The time left shrinks while the
    // request travels, and the text holds whole seconds, so it can't exceed 3600; the lower bound
    // allows 100 seconds for a slow run.
    auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*expiry - platform::Clock::shared()->now());
    EXPECT_GE(ahead.count(), 3500);
    EXPECT_LE(ahead.count(), 3600);
}
