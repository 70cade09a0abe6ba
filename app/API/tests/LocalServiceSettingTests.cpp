#include "APITestSupport.h"

#include "API/LocalServiceSetting.h"
#include "API/RequestClosures.h"

#include "testsupport/LocalService.h"
#include "testsupport/TestCertificates.h"

#include <cstdlib>
#include <unistd.h>

namespace velmora {
namespace {

TEST(LocalServiceSettingTest, OnlyHTTPSOnALoopbackAddressLiteralIsAccepted) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://127.0.0.1:4443", true},
        {"https://127.0.0.1", true},
        {"https://127.8.9.10:1", true},
        {"https://[::1]:65535", true},
        {"https://[::1]", true},
        {"http://127.0.0.1:4443", false},          // not TLS
        {"HTTPS://127.0.0.1:4443", false},
        {"https://localhost:4443", false},         // a name the resolver may send anywhere
        {"https://128.0.0.1:4443", false},
        {"https://10.0.0.1", false},
        {"https://api.velmora.io", false},
        {"https://127.0.0.1.evil.example", false},
        {"https://127.1:4443", false},             // short form
        {"https://0177.0.0.1:4443", false},        // octal form
        {"https://127.000.0.1:4443", false},
        {"https://[::ffff:127.0.0.1]:4443", false},
        {"https://[::2]:4443", false},
        {"https://user@127.0.0.1:4443", false},
        {"https://evil.example@127.0.0.1", false},
        {"https://127.0.0.1:4443@evil.example", false},
        {"https://127.0.0.1:4443/", false},        // base addresses carry no path
        {"https://127.0.0.1:4443/v1", false},
        {"https://127.0.0.1:4443?x=1", false},
        {"https://127.0.0.1:4443#f", false},
        {"https://127.0.0.1:0", false},
        {"https://127.0.0.1:65536", false},
        {"https://127.0.0.1:04443", false},
        {"https://127.0.0.1:", false},
        {"https://127.0.0.1:44a", false},
        {"https://127%2e0.0.1", false},
        {"https://127.0.0.1\\@evil.example", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalServiceSetting::isLoopbackURL(c.url), c.accepted) << c.url;
    }
}

class LocalServiceSettingFileTest : public ::testing::Test {
protected:
    testsupport::TestCertificates certificates;
    std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("velmora-local-setting-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    ~LocalServiceSettingFileTest() override {
        ::unsetenv(LocalServiceSetting::environmentVariable);
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    nlohmann::json valid() const {
        return {{"auth_url", "https://127.0.0.1:4443"},
                {"api_url", "https://127.0.0.1:4444"},
                {"analytics_url", "https://[::1]:4445"},
                {"ca_certificate", certificates.caCertificate().string()}};
    }
};

TEST_F(LocalServiceSettingFileTest, AValidSettingGivesItsAddressesAndCA) {
    auto setting = LocalServiceSetting::load(write("setting.json", valid().dump()));
    EXPECT_EQ(setting.authBaseURL, "https://127.0.0.1:4443");
    EXPECT_EQ(setting.apiBaseURL, "https://127.0.0.1:4444");
    EXPECT_EQ(setting.analyticsBaseURL, "https://[::1]:4445");
    EXPECT_EQ(setting.caCertificate, certificates.caCertificate());

    auto withoutAnalytics = valid();
    withoutAnalytics.erase("analytics_url");
    EXPECT_EQ(LocalServiceSetting::parse(withoutAnalytics.dump()).analyticsBaseURL, "https://127.0.0.1:4444");
}

TEST_F(LocalServiceSettingFileTest, ASettingThatCouldSendASignInElsewhereIsRefusedWhole) {
    auto notPEM = write("not.pem", "hello");
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    const Case cases[] = {
        {"remote sign-in", [](nlohmann::json& j) { j["auth_url"] = "https://auth.evil.example"; }},
        {"remote API", [](nlohmann::json& j) { j["api_url"] = "https://192.168.1.5:4443"; }},
        {"remote analytics", [](nlohmann::json& j) { j["analytics_url"] = "https://8.8.8.8"; }},
        {"plain HTTP", [](nlohmann::json& j) { j["api_url"] = "http://127.0.0.1:4443"; }},
        {"no sign-in address", [](nlohmann::json& j) { j.erase("auth_url"); }},
        {"address not text", [](nlohmann::json& j) { j["api_url"] = 4443; }},
        {"no CA", [](nlohmann::json& j) { j.erase("ca_certificate"); }},
        {"relative CA", [](nlohmann::json& j) { j["ca_certificate"] = "ca.pem"; }},
        {"missing CA", [&](nlohmann::json& j) { j["ca_certificate"] = (folder / "absent.pem").string(); }},
        {"CA a folder", [&](nlohmann::json& j) { j["ca_certificate"] = folder.string(); }},
        {"CA not PEM", [&](nlohmann::json& j) { j["ca_certificate"] = notPEM.string(); }},
    };
    for (const auto& c : cases) {
        auto json = valid();
        c.change(json);
        EXPECT_THROW(LocalServiceSetting::parse(json.dump()), LocalServiceSettingError) << c.name;
    }
    EXPECT_THROW(LocalServiceSetting::parse("not json"), LocalServiceSettingError);
    EXPECT_THROW(LocalServiceSetting::parse("[]"), LocalServiceSettingError);
    EXPECT_THROW(LocalServiceSetting::load(folder / "absent.json"), LocalServiceSettingError);
    EXPECT_THROW(LocalServiceSetting::load(write("huge.json", std::string(100 * 1024, ' '))), LocalServiceSettingError);
}

TEST_F(LocalServiceSettingFileTest, TheEnvironmentNamesTheSettingAndARefusedOneLeavesTheServiceAddresses) {
    ::unsetenv(LocalServiceSetting::environmentVariable);
    EXPECT_FALSE(LocalServiceSetting::fromEnvironment());

    ::setenv(LocalServiceSetting::environmentVariable, write("good.json", valid().dump()).c_str(), 1);
    auto good = LocalServiceSetting::fromEnvironment();
    ASSERT_TRUE(good);
    EXPECT_EQ(good->apiBaseURL, "https://127.0.0.1:4444");

    auto bad = valid();
    bad["auth_url"] = "https://auth.evil.example";
    ::setenv(LocalServiceSetting::environmentVariable, write("bad.json", bad.dump()).c_str(), 1);
    EXPECT_FALSE(LocalServiceSetting::fromEnvironment());
    EXPECT_NE(apitest::allLogText().find("[LocalService] Setting refused"), std::string::npos);

    // The standard inputs follow the setting they are given.
    auto inputs = APIFactory::standardInputs(good);
    EXPECT_EQ(inputs.urlProvider->apiBaseURL(), "https://127.0.0.1:4444");
    EXPECT_EQ(inputs.urlProvider->authBaseURL(), "https://127.0.0.1:4443");
    EXPECT_EQ(inputs.analyticsBaseURL(), "https://[::1]:4445");
    EXPECT_EQ(inputs.trustedCertificates, certificates.caCertificate());
    auto standard = APIFactory::standardInputs(std::nullopt);
    EXPECT_EQ(standard.urlProvider->apiBaseURL(), "https://api.velmora.io");
    EXPECT_FALSE(standard.trustedCertificates);
}

// The application's own API object, built over a setting naming the local stand-in, talks
// to it over TLS trusting only the stand-in's throwaway CA.
TEST_F(LocalServiceSettingFileTest, TheAPIReachesTheLocalStandInThroughItsCA) {
    testsupport::LocalService service({});
    auto json = valid();
    json["auth_url"] = json["api_url"] = json["analytics_url"] = service.serviceURL();
    json["ca_certificate"] = service.caCertificate().string();
    auto setting = LocalServiceSetting::parse(json.dump());

    auto inputs = APIFactory::standardInputs(setting);
    auto configuration = APIFactory::makeConfiguration(inputs.urlProvider);
    configuration->trustedCertificates = inputs.trustedCertificates;
    auto api = APIFactory::make(inputs, std::make_shared<B2BTokensRefreshExtension>(configuration));

    auto methods = fetchAuthMethods(api, "demo");
    ASSERT_TRUE(apitest::runUntil([&] { return !methods.isPending(); }));
    ASSERT_TRUE(methods.isFulfilled());
    EXPECT_EQ(*methods.value(), (std::vector<AuthMethod>{AuthMethod::account, AuthMethod::google}));

    // Another CA (the system's store or any other) does not reach it.
    inputs.trustedCertificates = certificates.caCertificate();
    auto otherAPI = APIFactory::make(inputs, std::make_shared<B2BTokensRefreshExtension>(configuration));
    auto refused = fetchAuthMethods(otherAPI, "demo");
    ASSERT_TRUE(apitest::runUntil([&] { return !refused.isPending(); }));
    EXPECT_TRUE(refused.isRejected());
}

} // namespace
} // namespace velmora
