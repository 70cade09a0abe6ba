#include "testsupport/LocalService.h"

#include "platform/base/Crypto.h"
#include "platform/http/HttpSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <memory>
#include <vector>

namespace testsupport {
namespace {

using Json = nlohmann::json;

// What fetch() hands back. A status of -1 cannot be mistaken for an HTTP status, so a check for
// 200 or 400 also fails when no answer came.
struct Answer {
    int status = -1;
    std::string body;
    std::string location;
};

// One exchange with the stand-in, trusting only its CA; status -1 when none came.
Answer fetch(const LocalService& service, const std::string& method, const std::string& url,
             const std::optional<std::string>& body = std::nullopt, const std::string& contentType = "application/json",
             const std::optional<std::string>& token = std::nullopt,
             const std::map<std::string, std::string>& headers = {}) {
    platform::HttpSessionConfiguration configuration;
    // The service presents a certificate from its own CA, which the system's store does not hold,
    // so the session has to be told to trust it.
    configuration.trustedCertificates = service.caCertificate();
    platform::HttpSession session(configuration);
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    // Shorter than the 15 s wait below, so a stalled request should end through its own timeout
    // and still reach the callback.
    request.timeout = std::chrono::seconds(10);
    // The content type goes out only with a body. That is why calls without one pass an empty
    // string for it, just to reach the token argument.
    if (body) request.headers.set("Content-Type", contentType);
    // The session token travels as the password of HTTP Basic authentication, under the fixed user
    // name "token".
    if (token) request.headers.set("Authorization", "Basic " + platform::Crypto::base64Encode("token:" + *token));
    for (const auto& [name, value] : headers) request.headers.set(name, value);
    std::promise<Answer> answer;
    auto task = session.dataTask(request, [&answer](platform::HttpResult result) {
        Answer a;
        // Without a response, as after a failed connection, the answer keeps its status of -1 and
        // its empty body.
        if (result.response) {
            a.status = result.response->statusCode;
            a.body.assign(result.response->body.begin(), result.response->body.end());
            a.location = result.response->headers.value("Location").value_or("");
        }
        answer.set_value(std::move(a));
    });
    task->resume();
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return {};
    return future.get();
}

// Gives the service's error code, or 0 when the body is empty, is not JSON, is not an object or
// has no code. Parsing is told not to throw, so an unexpected page shows up as a failed comparison
// instead of ending the test with an exception.
int errorCode(const Answer& answer) {
    auto json = Json::parse(answer.body, nullptr, false);
    return json.is_object() && json.contains("code") ? json["code"].get<int>() : 0;
}

// The two halves of one sign-in proof: the challenge is sent when the sign-in starts, and the
// verifier is held back until the exchange token is redeemed.
struct PKCEPair {
    std::string verifier;
    std::string challenge;
};

PKCEPair makePKCE() {
    auto bytes = platform::Crypto::randomBytes(44);
    // The digest covers the 44 raw random bytes, not their base64 text, so whoever checks the pair
    // must decode the verifier before hashing it.
    auto digest = platform::Crypto::sha256(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    return {platform::Crypto::base64Encode(std::span<const std::uint8_t>(bytes.data(), bytes.size())),
            platform::Crypto::base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size()))};
}

// Percent-encodes a form value, so that characters such as & or = cannot split a field. For
// example, a@b+c becomes a%40b%2Bc. The loop takes unsigned char because isalnum() is undefined
// for negative values and %02X needs 0 to 255.
std::string formEscape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Gives each test a fresh service, so sign-in counts, tokens and uploaded keys do not carry over
// from one test to the next.
class LocalServiceTest : public ::testing::Test {
protected:
    // Declared before the service because the service's callback writes to it: members are built
    // in this order and destroyed in reverse, so the list exists for as long as the service does.
    std::vector<std::string> uploadedKeys;
    // The lambda is called on the spot, which lets the options be filled in step by step within a
    // member initializer.
    LocalService service{[this] {
        LocalService::Options options;
        options.serviceUsername = "demo-member";
        options.servicePassword = "gateway-secret";
        // The tests read these values back from the server bundles: the address, the server key
        // and the local address inside the tunnel. The OpenVPN entry leaves the last two empty.
        options.gateways = {{"ferrowave", "198.18.96.1", "lab.demo.velmora.test", "c2VydmVyLWtleQ==", "10.6.12.2"},
                            {"openvpn_udp", "198.18.96.1", "lab.demo.velmora.test", "", ""}};
        // Stands for the gateway's side of an upload. The key is recorded before the decision, so
        // a refused one is in the list too, and returning false makes the service answer 400.
        options.ferrowaveKeyUploaded = [this](const std::string& key) {
            uploadedKeys.push_back(key);
            return key != "refused";
        };
        return options;
    }()};

    // For API paths only; the sign-in page has an address of its own, signInPageURL().
    std::string url(const std::string& path) const { return service.serviceURL() + path; }

    // The web sign-in up to the browser's redirect; the exchange token, or empty.
    std::string webSignIn(const PKCEPair& pkce, const std::string& password) {
        // The challenge is handed over in this first request, and the state in the returned page
        // address ties the later password form to it. This method uses EXPECT instead of ASSERT
        // throughout, since a fatal assertion can return only from a void function.
        auto config = fetch(service, "POST", url("/v2/oauth"),
                            Json{{"organization_identifier", "demo"}, {"method", "google"}, {"platform", "macos"},
                                 {"target", "platform"}, {"challenge", pkce.challenge}}
                                .dump());
        EXPECT_EQ(config.status, 200) << config.body;
        auto page = Json::parse(config.body, nullptr, false).value("redirect_url", "");
        // rfind() with position 0 tests for a prefix: it looks at the start of the text only and
        // gives 0 on a match.
        EXPECT_EQ(page.rfind(service.signInPageURL() + "?state=", 0), 0u) << page;
        auto shown = fetch(service, "GET", page);
        EXPECT_EQ(shown.status, 200);
        EXPECT_NE(shown.body.find("<form method=\"post\""), std::string::npos);
        // The page names the provider the organization's method names, as the button did.
        EXPECT_NE(shown.body.find("<h2>Sign in with Google</h2>"), std::string::npos) << shown.body;
        // Skips the six characters of "state=" and takes the rest of the address, so state has to
        // be the last query parameter.
        auto state = page.substr(page.find("state=") + 6);
        auto posted = fetch(service, "POST", service.signInPageURL(),
                            "state=" + state + "&email=" + formEscape(service.email()) + "&password=" + formEscape(password),
                            "application/x-www-form-urlencoded");
        // A wrong password ends here: the page lacks the closing text, and the empty result tells
        // the caller that no token was given.
        if (posted.body.find("You may return to Velmora") == std::string::npos) return "";
        // The tab ends on that text, and the page opens the hand-over address (and links to it).
        EXPECT_EQ(posted.status, 200);
        const std::string prefix = "content=\"0;url=velmora://auth?exchange_token=";
        auto at = posted.body.find(prefix);
        EXPECT_NE(at, std::string::npos) << posted.body;
        if (at == std::string::npos) return "";
        // The token runs up to the next quote. The prefix has 45 characters, so with a match at
        // 100 and the closing quote at 165 the token starts at 145 and is 165 - 100 - 45 = 20
        // characters long.
        auto token = posted.body.substr(at + prefix.size(), posted.body.find('"', at + prefix.size()) - at - prefix.size());
        EXPECT_NE(posted.body.find("<a href=\"velmora://auth?exchange_token=" + token + "\">"), std::string::npos);
        return token;
    }
};

// The program keeps its connections to the service open between requests (every API manager
// has a session of its own, each with up to six connections), and so does the stand-in, for
// 30 s. A connection the stand-in keeps takes one of its worker threads for that long: with
// too few workers, the request of a new connection waits for an idle one to time out (the
// member's services at sign-in came 26 s late, and the account showed as inactive).
TEST_F(LocalServiceTest, ConnectionsThatTheProgramKeepsOpenHoldNoRequestBack) {
    platform::HttpSessionConfiguration configuration;
    configuration.trustedCertificates = service.caCertificate();
    // Holds the sessions until the test ends. Destroying one inside the loop could close its
    // connection and free the worker that the test wants kept busy.
    std::vector<std::unique_ptr<platform::HttpSession>> kept;
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE("connection " + std::to_string(i + 1));
        // A new session each time, so that the request cannot reuse the connection of an earlier
        // one.
        kept.push_back(std::make_unique<platform::HttpSession>(configuration));
        platform::HttpRequest request;
        request.url = url("/v1/app-versions/status");
        // Below the 30 s for which an idle connection is kept, so a request that has to wait for
        // one to expire fails here instead of passing late.
        request.timeout = std::chrono::seconds(20);
        std::promise<int> status;
        auto task = kept.back()->dataTask(request, [&status](platform::HttpResult result) {
            status.set_value(result.response ? result.response->statusCode : -1);
        });
        task->resume();
        auto answered = status.get_future();
        // Fatal, because once a request is held back the remaining ones would probably wait just
        // as long.
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(25)), std::future_status::ready);
        ASSERT_EQ(answered.get(), 200);
    }
}

TEST_F(LocalServiceTest, EmailSignInAnswersOnlyTheMembersPasswordAndTheTokenOpensTheAPI) {
    auto methods = fetch(service, "GET", url("/v1/authentication-methods?organization=demo"));
    EXPECT_EQ(methods.status, 200);
    // Compared as parsed JSON, so spacing and key order do not matter, but the order of the two
    // methods does.
    EXPECT_EQ(Json::parse(methods.body), Json::parse(R"([{"method":"email_password"},{"method":"google"}])"));
    // An organization the service does not know gets 1001, both here and at sign-in below, where
    // even the right email and password do not help.
    EXPECT_EQ(errorCode(fetch(service, "GET", url("/v1/authentication-methods?organization=acme"))), 1001);
    // Another provider's sign-in is not the organization's.
    auto other = fetch(service, "POST", url("/v2/oauth"),
                       Json{{"organization_identifier", "demo"}, {"method", "okta"}, {"platform", "macos"},
                            {"target", "platform"}, {"challenge", "abc"}}
                           .dump());
    EXPECT_EQ(other.status, 400);

    // The organization and email are right and only the password is wrong, which separates 1002
    // from the unknown organization's 1001.
    auto wrong = fetch(service, "POST", url("/v1/tokens"),
                       Json{{"organization", "demo"}, {"email", service.email()}, {"password", "guess"}}.dump());
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(errorCode(wrong), 1002);
    EXPECT_EQ(errorCode(fetch(service, "POST", url("/v1/tokens"),
                              Json{{"organization", "acme"}, {"email", service.email()}, {"password", service.password()}}.dump())),
              1001);
    // Neither refused attempt may count as a sign-in; the successful one below then brings the
    // count to exactly 1.
    EXPECT_EQ(service.signIns(), 0);

    auto signedIn = fetch(service, "POST", url("/v1/tokens"),
                          Json{{"organization", "demo"}, {"email", service.email()}, {"password", service.password()}}.dump());
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    auto tokens = Json::parse(signedIn.body);
    std::string token = tokens["token"];
    EXPECT_EQ(service.signIns(), 1);

    // A missing token and an unknown one get the same code, 1025.
    EXPECT_EQ(errorCode(fetch(service, "GET", url("/v1/users/current"))), 1025);
    EXPECT_EQ(errorCode(fetch(service, "GET", url("/v1/users/current"), std::nullopt, "", "not-a-token")), 1025);
    auto member = fetch(service, "GET", url("/v1/users/current"), std::nullopt, "", token);
    EXPECT_EQ(member.status, 200);
    EXPECT_EQ(Json::parse(member.body)["email"], service.email());
    auto credentials = Json::parse(fetch(service, "GET", url("/v1/users/current/services/credentials"), std::nullopt, "", token).body);
    // The gateway login comes from the fixture's options and differs from the member's own email
    // and password.
    EXPECT_EQ(credentials["username"], "demo-member");
    EXPECT_EQ(credentials["password"], "gateway-secret");
    auto bundles = Json::parse(fetch(service, "GET", url("/v1/users/current/servers/bundles"), std::nullopt, "", token).body);
    // The organization's gateway sits inside its "private" filtration bundle.
    ASSERT_EQ(bundles.size(), 1u);
    // The outer entry is a wrapper of type filtration, so the gateway is found one level down, in
    // the inner bundles list.
    EXPECT_EQ(bundles[0]["identifier"], "private");
    EXPECT_EQ(bundles[0]["type"], "filtration");
    ASSERT_EQ(bundles[0]["bundles"].size(), 1u);
    // The first technology is the fixture's first gateway, so changing the order of the gateways
    // there breaks the checks that follow.
    auto ferrowave = bundles[0]["bundles"][0]["technologies"][0];
    EXPECT_EQ(ferrowave["identifier"], "ferrowave");
    EXPECT_EQ(ferrowave["ips"][0]["address"], "198.18.96.1");
    EXPECT_EQ(ferrowave["ips"][0]["server_key"], "c2VydmVyLWtleQ==");
    EXPECT_EQ(ferrowave["ips"][0]["ferrowave_local_ip"], "10.6.12.2");

    // A renewal replaces the renew token; the old one is spent.
    std::string renew = tokens["renew_token"];
    // The renew token works once: this call succeeds, and the same request sent again is refused
    // with 1005.
    auto renewed = fetch(service, "POST", url("/v1/tokens/renew"), Json{{"renew_token", renew}}.dump());
    EXPECT_EQ(renewed.status, 200);
    EXPECT_EQ(errorCode(fetch(service, "POST", url("/v1/tokens/renew"), Json{{"renew_token", renew}}.dump())), 1005);
    // A renewal does not count as a sign-in. The first session token also outlives it, since
    // signing out below still uses that token and gets 200.
    EXPECT_EQ(service.signIns(), 1);

    // Signing out ends the token.
    EXPECT_EQ(fetch(service, "DELETE", url("/v1/tokens"), std::nullopt, "", token).status, 200);
    // The same request with the same token succeeded earlier in this test, so 1025 here can only
    // come from signing out.
    EXPECT_EQ(errorCode(fetch(service, "GET", url("/v1/users/current"), std::nullopt, "", token)), 1025);
}

TEST_F(LocalServiceTest, WebSignInRedirectsToTheApplicationAndTheExchangeChecksTheVerifier) {
    auto pkce = makePKCE();
    EXPECT_EQ(webSignIn(pkce, "guess"), "");  // the page shows its error and sends nowhere
    auto exchangeToken = webSignIn(pkce, service.password());
    ASSERT_FALSE(exchangeToken.empty());

    // The verifier of an unrelated pair is well formed but does not match the challenge given at
    // sign-in, so the refusal shows that the two are really compared.
    auto other = makePKCE();
    auto refused = fetch(service, "POST", url("/v2/oauth/exchange"),
                         Json{{"exchange_token", exchangeToken}, {"verifier", other.verifier}}.dump());
    EXPECT_EQ(errorCode(refused), 1006);
    // One use only, even after a wrong verifier.
    EXPECT_EQ(errorCode(fetch(service, "POST", url("/v2/oauth/exchange"),
                              Json{{"exchange_token", exchangeToken}, {"verifier", pkce.verifier}}.dump())),
              1006);

    // The wrong attempt used up the first exchange token, so a second sign-in is needed. It can
    // reuse the pair, as the challenge is sent anew each time.
    auto second = webSignIn(pkce, service.password());
    auto exchanged = fetch(service, "POST", url("/v2/oauth/exchange"),
                           Json{{"exchange_token", second}, {"verifier", pkce.verifier}}.dump());
    ASSERT_EQ(exchanged.status, 200) << exchanged.body;
    // The exchange yields the same kind of session token as the password sign-in, which the next
    // request proves by using it.
    std::string token = Json::parse(exchanged.body)["token"];
    EXPECT_EQ(fetch(service, "GET", url("/v1/users/current"), std::nullopt, "", token).status, 200);

    // A state the service never gave out shows no form.
    EXPECT_EQ(fetch(service, "GET", service.signInPageURL() + "?state=%3Cscript%3E").status, 400);
    // The state above is escaped markup, while this one is plain letters. Both get 400, so the
    // refusal does not depend on odd characters.
    EXPECT_EQ(fetch(service, "GET", service.signInPageURL() + "?state=abcdef").status, 400);
}

TEST_F(LocalServiceTest, TheUploadedFerrowaveKeyReachesTheGateway) {
    auto signedIn = fetch(service, "POST", url("/v1/tokens"),
                          Json{{"organization", "demo"}, {"email", service.email()}, {"password", service.password()}}.dump());
    std::string token = Json::parse(signedIn.body)["token"];
    // Without a token the upload stops at 1025 before the callback is asked, which the empty list
    // confirms.
    EXPECT_EQ(errorCode(fetch(service, "POST", url("/v1/users/ferrowave-keys"), Json{{"key", "abc"}}.dump())), 1025);
    EXPECT_TRUE(uploadedKeys.empty());
    EXPECT_EQ(fetch(service, "POST", url("/v1/users/ferrowave-keys"), Json{{"key", "bWVtYmVyLWtleQ=="}}.dump(),
                    "application/json", token)
                  .status,
              200);
    // The session is valid here, so the 400 comes from the callback's answer to this particular
    // key.
    EXPECT_EQ(fetch(service, "POST", url("/v1/users/ferrowave-keys"), Json{{"key", "refused"}}.dump(), "application/json", token)
                  .status,
              400);
    // Both keys sent with a session are there in order, the refused one included; "abc", sent
    // without a session, is not.
    EXPECT_EQ(uploadedKeys, (std::vector<std::string>{"bWVtYmVyLWtleQ==", "refused"}));
}

// The device-facing requests as the client sends them pass; each way a request can break
// the service's rules is refused with 1009, and nothing more is asked of a request than that.
TEST_F(LocalServiceTest, DeviceRequestsAreCheckedAsTheServiceChecksThem) {
    auto signedIn = fetch(service, "POST", url("/v1/tokens"),
                          Json{{"organization", "demo"}, {"email", service.email()}, {"password", service.password()}}.dump());
    const std::string token = Json::parse(signedIn.body)["token"];
    // The same identifier appears in the header, the report body and the smart-access path. The
    // service compares them, so the rows with OTHER in one place are refused.
    const std::string device = "3F2A1C9E-5B7D-4E11-9A3C-0D6B8E2F4A17";
    const std::map<std::string, std::string> deviceHeaders{{"X-Device-Identifier", device}, {"X-Device-Name", "Ada's laptop"}};
    // A complete, valid report. The rows below change one field at a time, so that a refusal
    // points to that field.
    const Json report{{"server_ip", "198.18.96.1"}, {"private_ip", "10.6.12.2"}, {"protocol", "ferrowave"},
                      {"device_identifier", device}, {"device_name", "Ada's laptop"}};
    // The body is taken by value, so removing a key leaves the shared report whole for the other
    // rows. The next lambda relies on the same.
    auto without = [](Json body, const char* key) {
        body.erase(key);
        return body.dump();
    };
    auto with = [](Json body, const char* key, Json value) {
        body[key] = std::move(value);
        return body.dump();
    };
    const std::string smartAccess = "/v1/devices/" + device + "/smartaccess";
    const std::string location = "/v1/open-connections/locations?private_ip=10.6.12.2&protocol=ferrowave&server_ip=198.18.96.1";
    const char* json = "application/json";
    const char* form = "application/x-www-form-urlencoded; charset=utf-8";
    // One request and the answer it should get; the first field is printed on failure to tell the
    // rows apart.
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::optional<std::string> body;
        std::string contentType;
        std::map<std::string, std::string> headers;
        int status;  // passes: not refused (the answer is the route's own)
    };
    // Zero is no HTTP status, so it can mark rows where just the absence of 1009 is checked.
    constexpr int passes = 0;
    // The rows run in order against one service, so the smart-access name set by one row is
    // removed by the next. Reports name the activity and locations the technology. Since ferrowave
    // is spelled alike in both, the OpenVPN rows show the difference: openvpn_udp is refused in a
    // report and openvpn-udp in a location query.
    const Case cases[] = {
        // As the client sends them.
        {"push opt-in", "POST", "/v1/notifications/tokens", R"({"app_user_uid":"a1b2","platform_id":100})", json, deviceHeaders, 200},
        {"connection report", "POST", "/v1/connections", report.dump(), json, deviceHeaders, 200},
        {"connection report with smart access", "POST", "/v1/connections?sa_enabled=true", report.dump(), json, deviceHeaders, 200},
        {"connection report without a host name", "POST", "/v1/connections", without(report, "device_name"), json, deviceHeaders, 200},
        {"connection report over IPv6", "POST", "/v1/connections", with(report, "server_ip", "2001:db8::1"), json, deviceHeaders, 200},
        {"open connection's location", "GET", location, std::nullopt, "", deviceHeaders, passes},
        {"smart-access name", "GET", smartAccess, std::nullopt, "", deviceHeaders, 200},
        {"new smart-access name", "POST", smartAccess, "smart_access_name=adas-laptop", form, deviceHeaders, 200},
        {"smart-access name removed", "DELETE", smartAccess, std::nullopt, "", deviceHeaders, 200},
        // What the service refuses.
        {"opt-in as a form", "POST", "/v1/notifications/tokens", "app_user_uid=a1b2&platform_id=100", form, deviceHeaders, 400},
        {"opt-in without the user", "POST", "/v1/notifications/tokens", R"({"platform_id":100})", json, deviceHeaders, 400},
        {"opt-in with the platform as text", "POST", "/v1/notifications/tokens", R"({"app_user_uid":"a1b2","platform_id":"100"})",
         json, deviceHeaders, 400},
        {"opt-in for another platform", "POST", "/v1/notifications/tokens", R"({"app_user_uid":"a1b2","platform_id":101})", json,
         deviceHeaders, 400},
        {"report without the device", "POST", "/v1/connections", without(report, "device_identifier"), json, deviceHeaders, 400},
        {"report of another device", "POST", "/v1/connections", with(report, "device_identifier", "OTHER"), json, deviceHeaders, 400},
        {"report with a host name for an address", "POST", "/v1/connections", with(report, "server_ip", "lab.demo"), json,
         deviceHeaders, 400},
        {"report with the technology for the activity", "POST", "/v1/connections", with(report, "protocol", "openvpn_udp"), json,
         deviceHeaders, 400},
        {"report with a number", "POST", "/v1/connections", with(report, "private_ip", 10), json, deviceHeaders, 400},
        {"report with an unknown query", "POST", "/v1/connections?sa_enabled=1", report.dump(), json, deviceHeaders, 400},
        {"report as a form", "POST", "/v1/connections", "server_ip=198.18.96.1", form, deviceHeaders, 400},
        {"location without the protocol", "GET", "/v1/open-connections/locations?private_ip=10.6.12.2&server_ip=198.18.96.1",
         std::nullopt, "", deviceHeaders, 400},
        {"location with the activity for the technology", "GET",
         "/v1/open-connections/locations?private_ip=10.6.12.2&protocol=openvpn-udp&server_ip=198.18.96.1", std::nullopt, "",
         deviceHeaders, 400},
        {"smart-access name of another device", "GET", "/v1/devices/OTHER/smartaccess", std::nullopt, "", deviceHeaders, 400},
        {"smart-access name without the device header", "GET", smartAccess, std::nullopt, "", {}, 400},
        {"new smart-access name as JSON", "POST", smartAccess, R"({"smart_access_name":"adas-laptop"})", json, deviceHeaders, 400},
        {"empty smart-access name", "POST", smartAccess, "smart_access_name=", form, deviceHeaders, 400},
    };
    for (const auto& c : cases) {
        auto answer = fetch(service, c.method, url(c.path), c.body, c.contentType, token, c.headers);
        if (c.status == passes) {
            // The route may give an error of its own here, for instance because no such connection
            // is open; only a refusal of the request's form would be wrong.
            EXPECT_NE(errorCode(answer), 1009) << c.what << ": " << answer.body;
            continue;
        }
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        // The status alone would not do, since a 400 can have other causes, such as a refused key;
        // the code shows that the request check was what failed.
        if (c.status == 400) {
            EXPECT_EQ(errorCode(answer), 1009) << c.what;
        }
    }
    // Without a session nothing is looked at.
    EXPECT_EQ(errorCode(fetch(service, "POST", url("/v1/connections"), report.dump(), json, std::nullopt, deviceHeaders)), 1025);

    // The answers decode as the client's models: the name it set, the location, no broker.
    auto named = fetch(service, "POST", url(smartAccess), "smart_access_name=ada", form, token, deviceHeaders);
    // Compares the whole object, so an extra field would fail as well. The full name is the chosen
    // name put before the organization's domain: ada gives ada.demo.velmora.test.
    EXPECT_EQ(Json::parse(named.body), (Json{{"smart_access_name", "ada"}, {"smart_access_fqdn", "ada.demo.velmora.test"}}));
    // Reads the name back in a separate request, which shows that the service stored it and did
    // not merely echo the form.
    EXPECT_EQ(Json::parse(fetch(service, "GET", url(smartAccess), std::nullopt, "", token, deviceHeaders).body)["smart_access_name"],
              "ada");
    auto optIn = Json::parse(fetch(service, "POST", url("/v1/notifications/tokens"), R"({"app_user_uid":"a1b2","platform_id":100})",
                                   json, token, deviceHeaders)
                                 .body);
    // An absent endpoint passes too, because operator[] on a non-const JSON object adds a missing
    // key with a null value.
    EXPECT_TRUE(optIn["endpoint"].is_null());
}

} // namespace
} // namespace testsupport
