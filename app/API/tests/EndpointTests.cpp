#include "APITestSupport.h"

#include "API/ActivityLoggingEndpoint.h"
#include "API/B2BDeviceHeadersExtension.h"
#include "API/B2BUserAgentExtension.h"
#include "API/B2BEndpoint.h"
#include "API/DSPEndpoint.h"
#include "API/RequestClosures.h"
#include "API/ServiceConstants.h"
#include "API/TwoFactorEndpoint.h"


#include "platform/system/Bundle.h"

#include <nlohmann/json.hpp>

#include <map>

namespace velmora {
namespace {

using apitest::LoopbackAPI;
using clientapi::ServerProtocol;
using Json = nlohmann::json;

enum class Host { auth, api, analytics };
enum class Body { none, json, form };

struct Case {
    std::string name;
    std::shared_ptr<const clientapi::EndpointProtocol> endpoint;
    std::function<std::shared_ptr<clientapi::Manager>(API&)> manager;
    Host host;
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    Body body;
    Json expectedBody;  // JSON body, or the form fields as an object of texts
    std::optional<std::string> contentType;
    std::map<std::string, std::string> extraHeaders;
};

std::string urlDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

Json formFields(const std::string& body) {
    Json fields = Json::object();
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        auto pair = body.substr(start, end - start);
        auto eq = pair.find('=');
        fields[urlDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
        start = end + 1;
    }
    return fields;
}

std::vector<Case> cases() {
    auto b2b = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.b2bManager; };
    auto b2bAuth = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.b2bAuthManager; };
    auto twoFactorAuth = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.twoFactorAuthManager; };
    auto twoFactor = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.twoFactorAPIManager; };
    auto dsp = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.dspAPIManager; };
    auto activity = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.activityLoggingAPIManager; };
    auto tallyra = [](API& api) -> std::shared_ptr<clientapi::Manager> { return api.tallyraManager; };
    const std::string json = "application/json";
    const std::string form = "application/x-www-form-urlencoded; charset=utf-8";
    const std::string device = B2BEndpoint::deviceIdentifier();
    const std::string escapedDevice = percentEscapedPathSegment(device);

    return {
        {"authenticationMethods", B2BEndpoint::authenticationMethods("acme.org"), b2bAuth, Host::auth, "GET",
         "/v1/authentication-methods", {{"organization", "acme.org"}}, Body::none, nullptr, std::nullopt, {}},
        {"login", B2BEndpoint::login("acme", "a@b.io", "pw"), b2bAuth, Host::auth, "POST", "/v1/tokens", {}, Body::json,
         {{"organization", "acme"}, {"email", "a@b.io"}, {"password", "pw"}}, json, {}},
        {"loginConfig", B2BEndpoint::loginConfig("acme", "google", "CH="), b2bAuth, Host::auth, "POST", "/v2/oauth", {},
         Body::json,
         {{"organization_identifier", "acme"}, {"method", "google"}, {"platform", "macos"}, {"target", "platform"},
          {"challenge", "CH="}},
         json, {}},
        {"exchangeToken", B2BEndpoint::exchangeToken("ex", "ver="), b2bAuth, Host::auth, "POST", "/v2/oauth/exchange", {},
         Body::json, {{"exchange_token", "ex"}, {"verifier", "ver="}}, json, {}},
        {"refreshTokens", B2BEndpoint::refreshTokens("rt"), b2bAuth, Host::auth, "POST", "/v1/tokens/renew", {}, Body::json,
         {{"renew_token", "rt"}}, json, {}},
        {"mqttOptIn", B2BEndpoint::mqttOptIn("cid"), b2b, Host::api, "POST", "/v1/notifications/tokens", {}, Body::json,
         {{"app_user_uid", "cid"}, {"platform_id", 100}}, json, {}},
        {"serverBundles with both", B2BEndpoint::serverBundles(52.5, 13.25), b2b, Host::api, "GET",
         "/v1/users/current/servers/bundles", {{"lat", "52.5"}, {"lng", "13.25"}}, Body::none, nullptr, std::nullopt, {}},
        {"serverBundles with latitude only", B2BEndpoint::serverBundles(52.5, std::nullopt), b2b, Host::api, "GET",
         "/v1/users/current/servers/bundles", {}, Body::none, nullptr, std::nullopt, {}},
        {"tallyra", B2BEndpoint::tallyra({{"event", "Log out"}}), tallyra, Host::analytics, "POST", "/v1/events", {},
         Body::form, {{"event", "Log out"}}, "application/x-www-form-urlencoded", {}},
        {"smartAccessName", B2BEndpoint::smartAccessName("my mac"), b2b, Host::api, "POST",
         "/v1/devices/" + escapedDevice + "/smartaccess", {}, Body::form, {{"smart_access_name", "my mac"}}, form, {}},
        {"uploadFerrowavePublicKey", B2BEndpoint::uploadFerrowavePublicKey("K+/="), b2b, Host::api, "POST",
         "/v1/users/ferrowave-keys", {}, Body::json, {{"key", "K+/="}}, json, {}},
        {"initialDeviceSettings", B2BEndpoint::initialDeviceSettings(Json{{"always_on", true}}), b2b, Host::api, "POST",
         "/v1/device-settings", {}, Body::json, {{"always_on", true}}, json, {}},
        {"initialDeviceSettings without payload", B2BEndpoint::initialDeviceSettings(std::nullopt), b2b, Host::api, "POST",
         "/v1/device-settings", {}, Body::none, nullptr, std::nullopt, {}},
        {"updateDeviceSetting", B2BEndpoint::updateDeviceSetting("kill/switch?x#y", Json{{"v", 1}}), b2b, Host::api, "PATCH",
         "/v1/device-settings/kill/switch?x#y" /* arrived escaped: no query split off */, {}, Body::json, {{"v", 1}}, json, {}},
        {"openConnectionLocation", B2BEndpoint::openConnectionLocation("10.0.0.2", "1.2.3.4", "ikev2_ipsec"), b2b, Host::api,
         "GET", "/v1/open-connections/locations",
         {{"server_ip", "1.2.3.4"}, {"private_ip", "10.0.0.2"}, {"protocol", "ikev2_ipsec"}}, Body::none, nullptr,
         std::nullopt, {}},
        {"organizationSettings", B2BEndpoint::organizationSettings(), b2b, Host::api, "GET", "/v1/settings", {}, Body::none,
         nullptr, std::nullopt, {}},
        {"threatBlockDNSServers", B2BEndpoint::threatBlockDNSServers(), b2b, Host::api, "GET", "/v1/dns/wardmesh", {},
         Body::none, nullptr, std::nullopt, {}},
        {"getSmartAccessName", B2BEndpoint::getSmartAccessName(), b2b, Host::api, "GET",
         "/v1/devices/" + escapedDevice + "/smartaccess", {}, Body::none, nullptr, std::nullopt, {}},
        {"deleteSmartAccessName", B2BEndpoint::deleteSmartAccessName(), b2b, Host::api, "DELETE",
         "/v1/devices/" + escapedDevice + "/smartaccess", {}, Body::none, nullptr, std::nullopt, {}},
        {"deleteTokens", B2BEndpoint::deleteTokens(), b2bAuth, Host::auth, "DELETE", "/v1/tokens", {}, Body::none, nullptr,
         std::nullopt, {}},
        {"customDNS", B2BEndpoint::customDNS(), b2b, Host::api, "GET", "/v1/custom-dns", {}, Body::none, nullptr,
         std::nullopt, {}},
        {"appVersionStatus", B2BEndpoint::appVersionStatus(), b2b, Host::api, "GET", "/v1/app-versions/status", {},
         Body::none, nullptr, std::nullopt, {}},
        {"dsp postResults", DSPEndpoint::postResults(DSPResults("dev-1", "macos", "3.4.1", std::nullopt, std::nullopt,
                                                                  std::vector<DSPBoolResult>{}, std::nullopt)),
         dsp, Host::api, "POST", "/v2/device-security-posture/device/evaluate", {}, Body::json,
         {{"device_identifier", "dev-1"}, {"platform_identifier", "macos"}, {"velmora_version", "3.4.1"},
          {"boolean_criteria", Json::array()}},
         json, {}},
        {"dsp getRules", DSPEndpoint::getRules(), dsp, Host::api, "GET",
         "/v1/device-security-posture/platforms/macos/rules", {}, Body::none, nullptr, std::nullopt, {}},
        {"dsp checkCompliance", DSPEndpoint::checkCompliance(), dsp, Host::api, "GET",
         "/v1/device-security-posture/devices/" + escapedDevice + "/compliance", {}, Body::none, nullptr, std::nullopt, {}},
        {"logConnection", ActivityLoggingEndpoint::logConnection("1.2.3.4", "10.0.0.2", ServerProtocol::udp, false),
         activity, Host::api, "POST", "/v1/connections", {}, Body::json,
         {{"server_ip", "1.2.3.4"}, {"private_ip", "10.0.0.2"}, {"protocol", "openvpn-udp"},
          {"device_identifier", device}, {"device_name", "test-host"}},
         json, {}},
        {"logConnection with smart access", ActivityLoggingEndpoint::logConnection("1.2.3.4", "10.0.0.2", ServerProtocol::ferrowave, true),
         activity, Host::api, "POST", "/v1/connections", {{"sa_enabled", "true"}}, Body::json,
         {{"server_ip", "1.2.3.4"}, {"private_ip", "10.0.0.2"}, {"protocol", "ferrowave"},
          {"device_identifier", device}, {"device_name", "test-host"}},
         json, {}},
        {"2fa methods", TwoFactorEndpoint::methods("t/k?#"), twoFactorAuth, Host::auth, "GET",
         "/v1/2fa/configuration/t/k?#" /* arrived escaped */, {}, Body::none, nullptr, std::nullopt, {}},
        {"2fa sendSMS", TwoFactorEndpoint::sendSMS("tok"), twoFactorAuth, Host::auth, "POST", "/v1/2fa/sms", {}, Body::form,
         {{"2fa_token", "tok"}}, form, {}},
        {"2fa verify", TwoFactorEndpoint::verify("tok", "123456", "totp"), twoFactorAuth, Host::auth, "POST", "/v1/tokens",
         {}, Body::form, {{"2fa_token", "tok"}, {"code", "123456"}, {"method", "totp"}}, form, {}},
        {"2fa enableSMSMethod without set-up token", TwoFactorEndpoint::enableSMSMethod(std::nullopt, "+49 30 1"),
         twoFactor, Host::api, "POST", "/v1/users/current/2fa/sms/verification", {}, Body::json, {{"phone_no", "+49 30 1"}},
         json, {}},
        {"2fa enableSMSMethod with set-up token", TwoFactorEndpoint::enableSMSMethod("st", "+49 30 1"), twoFactor, Host::api,
         "POST", "/v1/users/current/2fa/sms/verification", {}, Body::json, {{"phone_no", "+49 30 1"}}, json,
         {{"X-2Fa-Setup-Token", "st"}}},
        {"2fa activationKey", TwoFactorEndpoint::activationKey("st", "totp"), twoFactor, Host::api, "GET",
         "/v1/users/current/2fa/totp/token", {}, Body::none, nullptr, std::nullopt, {{"X-2Fa-Setup-Token", "st"}}},
        {"2fa activate with activation token", TwoFactorEndpoint::activate("st", "totp", "act", "654321"), twoFactor,
         Host::api, "POST", "/v1/users/current/2fa/totp", {}, Body::form, {{"code", "654321"}, {"token", "act"}}, form,
         {{"X-2Fa-Setup-Token", "st"}}},
        {"2fa activate without activation token", TwoFactorEndpoint::activate(std::nullopt, "sms", std::nullopt, "654321"),
         twoFactor, Host::api, "POST", "/v1/users/current/2fa/sms", {}, Body::form, {{"code", "654321"}}, form, {}},
        {"2fa remove", TwoFactorEndpoint::remove("recovery"), twoFactor, Host::api, "DELETE",
         "/v1/users/current/2fa/recovery", {}, Body::none, nullptr, std::nullopt, {}},
        {"2fa userMethods", TwoFactorEndpoint::userMethods(), twoFactor, Host::api, "GET",
         "/v1/users/current/2fa/configuration", {}, Body::none, nullptr, std::nullopt, {}},
    };
}

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ActivityLoggingEndpoint::setHostNameSource([] { return std::optional<std::string>("test-host"); });
    }
    void TearDown() override { ActivityLoggingEndpoint::setHostNameSource({}); }
};

TEST_F(EndpointTest, EveryCaseSendsItsMethodPathParametersAndHeaders) {
    LoopbackAPI loopback;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        auto& service = c.host == Host::auth ? loopback.auth : c.host == Host::api ? loopback.service : loopback.analytics;
        service.clearRequests();
        auto promise = requestclosures::response<clientapi::Data>(c.manager(*loopback.api), c.endpoint);
        ASSERT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests.front();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        // The service's item list mixes in form fields; the raw query is what the URL carried.
        Json expectedQuery = Json::object();
        for (const auto& [name, value] : c.query) expectedQuery[name] = value;
        EXPECT_EQ(request.query.empty() ? Json::object() : formFields(request.query), expectedQuery);
        switch (c.body) {
        case Body::none: EXPECT_TRUE(request.body.empty()) << request.body; break;
        case Body::json: EXPECT_EQ(Json::parse(request.body), c.expectedBody); break;
        case Body::form: EXPECT_EQ(formFields(request.body), c.expectedBody); break;
        }
        EXPECT_EQ(request.header("Content-Type"), c.contentType);
        for (const auto& [name, value] : c.extraHeaders) {
            EXPECT_EQ(request.header(name), value) << name;
        }
        if (c.extraHeaders.empty()) {
            EXPECT_FALSE(request.header("X-2Fa-Setup-Token"));
        }
    }
}

TEST_F(EndpointTest, HeadersDependOnTheManager) {
    LoopbackAPI loopback;
    const std::string device = B2BEndpoint::deviceIdentifier();
    auto expected = B2BUserAgentExtension::userAgent();
    ASSERT_TRUE(expected);
    EXPECT_EQ(expected->rfind("Velmora/", 0), 0u);
    EXPECT_NE(expected->find("(com.quillon.macos.crewvane; build: "), std::string::npos);
    EXPECT_NE(expected->find("; Mac OS X "), std::string::npos);
    EXPECT_EQ(expected->substr(expected->size() - 11), "; Sideload)");

    auto send = [&](std::shared_ptr<clientapi::Manager> manager, testsupport::LoopbackHttpService& service) {
        service.clearRequests();
        auto promise = requestclosures::response<clientapi::Data>(manager, B2BEndpoint::customDNS());
        EXPECT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
        auto requests = service.requests();
        return requests.empty() ? testsupport::RecordedRequest{} : requests.front();
    };
    auto viaB2B = send(loopback.api->b2bManager, loopback.service);
    EXPECT_EQ(viaB2B.header("User-Agent"), expected);
    EXPECT_EQ(viaB2B.header("X-Device-Identifier"), device);

    auto viaAnalytics = send(loopback.api->tallyraManager, loopback.analytics);
    EXPECT_NE(viaAnalytics.header("User-Agent"), expected);
    EXPECT_FALSE(viaAnalytics.header("X-Device-Identifier"));

    auto ipManager = APIFactory::makeIPManager(loopback.api, loopback.refresher);
    auto viaIP = send(ipManager, loopback.service);
    EXPECT_EQ(viaIP.header("User-Agent"), expected);
    EXPECT_FALSE(viaIP.header("X-Device-Identifier"));
    EXPECT_FALSE(viaIP.header("X-Device-Name"));
}

// The service reads the SDK's own User-Agent (token renewal, analytics) the way it reads
// the application's: the same system name family and the same version numbers.
TEST_F(EndpointTest, TheSDKsOwnUserAgentNamesTheSystemLikeTheApplication) {
    LoopbackAPI loopback;
    const auto& bundle = platform::Bundle::main();
    const std::string version = bundle.infoString("CFBundleShortVersionString").value_or("?");
    // The version numbers as the application's own User-Agent writes them.
    const auto application = B2BUserAgentExtension::userAgent();
    ASSERT_TRUE(application);
    const auto numbersAt = application->find("; Mac OS X ");
    ASSERT_NE(numbersAt, std::string::npos);
    const auto numbers = application->substr(numbersAt + 11, application->find(';', numbersAt + 11) - numbersAt - 11);
    const std::string expected = "Velmora/" + version + " (com.quillon.macos.crewvane; build:" +
                                 bundle.infoString("CFBundleVersion").value_or("?") + "; OS X " + numbers +
                                 ") ClientAPISDK/" + version;

    loopback.analytics.respond("GET", "/v1/custom-dns", testsupport::ScriptedResponse::json(200, "{}"));
    auto analytics = requestclosures::response<clientapi::Data>(loopback.api->tallyraManager, B2BEndpoint::customDNS());
    ASSERT_TRUE(apitest::runUntil([&] { return !analytics.isPending(); }));
    ASSERT_EQ(loopback.analytics.requests().size(), 1u);
    EXPECT_EQ(loopback.analytics.requests().front().header("User-Agent"), expected);

    // A refused request makes the SDK renew the tokens with a request of its own.
    apitest::clearTokens();
    loopback.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, "ua-access", "ua-renew"));
    loopback.service.respond("GET", "/v1/custom-dns", testsupport::ScriptedResponse::json(401, R"({"code":1025})"));
    loopback.auth.respond("POST", "/v1/tokens/renew", testsupport::ScriptedResponse::json(400, R"({"code":1005})"));
    auto refused = requestclosures::response<clientapi::Data>(loopback.api->b2bManager, B2BEndpoint::customDNS());
    ASSERT_TRUE(apitest::runUntil([&] { return !refused.isPending(); }));
    auto renewals = loopback.auth.requests("/v1/tokens/renew");
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_EQ(renewals.front().header("User-Agent"), expected);
    apitest::clearTokens();
}

TEST_F(EndpointTest, DeviceNameHeaderOnlyWhenTheHostHasOne) {
    B2BDeviceHeadersExtension without([] { return std::optional<std::string>(); });
    B2BDeviceHeadersExtension with([] { return std::optional<std::string>("Büro-Mac"); });
    auto request = clientapi::Request<clientapi::Data>::make(false, B2BEndpoint::customDNS());
    clientapi::DataRequestPtr data = request;
    without.adapt(data);
    EXPECT_EQ(data->headers.count("X-Device-Name"), 0u);
    EXPECT_EQ(data->headers["X-Device-Identifier"], B2BEndpoint::deviceIdentifier());
    with.adapt(data);
    EXPECT_EQ(data->headers["X-Device-Name"], "Büro-Mac");
    // The generated identifier stays the same from request to request.
    EXPECT_EQ(B2BEndpoint::deviceIdentifier(), B2BEndpoint::deviceIdentifier());
}

TEST_F(EndpointTest, ConnectionReportWithoutHostNameHasFourParameters) {
    ActivityLoggingEndpoint::setHostNameSource([] { return std::optional<std::string>(); });
    auto parameters = ActivityLoggingEndpoint::logConnection("1.2.3.4", "10.0.0.2", ServerProtocol::tcp, false)->parameters();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->size(), 4u);
    EXPECT_EQ((*parameters)["protocol"], "openvpn-tcp");
}

TEST_F(EndpointTest, RequestsGoToTheHostOfTheirManager) {
    LoopbackAPI loopback;
    auto viaAuth = requestclosures::response<clientapi::Data>(loopback.api->twoFactorAuthManager, TwoFactorEndpoint::userMethods());
    auto viaAPI = requestclosures::response<clientapi::Data>(loopback.api->twoFactorAPIManager, TwoFactorEndpoint::userMethods());
    ASSERT_TRUE(apitest::runUntil([&] { return !viaAuth.isPending() && !viaAPI.isPending(); }));
    EXPECT_EQ(loopback.auth.requestCount("/v1/users/current/2fa/configuration"), 1u);
    EXPECT_EQ(loopback.service.requestCount("/v1/users/current/2fa/configuration"), 1u);
}

} // namespace
} // namespace velmora
