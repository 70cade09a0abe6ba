#include "APITestSupport.h"

#include "API/SSLCertificateValidator.h"

#include "platform/http/HttpSession.h"

#include "testsupport/TestCertificates.h"

#include <future>

#include <unistd.h>

namespace velmora {
namespace {

class PinningTest : public ::testing::Test {
protected:
    std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("velmora-pinning-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    ~PinningTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Fetches from the HTTPS service with the pin check in place; the HTTP status or -1.
    int fetch(testsupport::LoopbackHttpService& service, const std::filesystem::path& pinned) {
        platform::HttpSessionConfiguration configuration;
        configuration.trustedCertificates = service.certificates()->caCertificate();
        configuration.serverKeyCheck = SSLCertificateValidator::serverKeyCheck(pinned);
        platform::HttpSession session(configuration);
        std::promise<int> status;
        platform::HttpRequest request;
        request.url = service.url("/ping");
        auto task = session.dataTask(request, [&status](platform::HttpResult result) {
            status.set_value(result.response ? result.response->statusCode : -1);
        });
        task->resume();
        auto future = status.get_future();
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return -2;
        return future.get();
    }
};

TEST_F(PinningTest, ServerWithThePinnedKeyIsAcceptedAndAnyOtherRefused) {
    testsupport::LoopbackHttpService::Options options;
    options.https = true;
    testsupport::LoopbackHttpService service(options);
    service.respond("GET", "/ping", testsupport::ScriptedResponse::json(200, "{}"));
    auto pinned = write("mqtt.der", service.certificates()->serverCertificateDER());
    EXPECT_EQ(fetch(service, pinned), 200);

    testsupport::TestCertificates other;
    auto otherPin = write("other.der", other.serverCertificateDER());
    EXPECT_EQ(fetch(service, otherPin), -1);
    EXPECT_NE(apitest::allLogText().find("[SSLValidator] Certificate validation failed"), std::string::npos);
}

TEST_F(PinningTest, OnlyTheLeafKeyCounts) {
    testsupport::TestCertificates::Options expired;
    expired.commonName = "elsewhere.example";
    expired.dnsNames = {"elsewhere.example"};
    expired.serverValidFromDays = -60;
    expired.serverValidUntilDays = -30;
    testsupport::TestCertificates expiredCertificates(expired);
    auto pinned = write("mqtt.der", expiredCertificates.serverCertificateDER());
    // Same key, expired and for another name: accepted.
    EXPECT_TRUE(SSLCertificateValidator::validate(pinned, ServerTrust::fromCertificateDER(expiredCertificates.serverCertificateDER())));
    EXPECT_TRUE(SSLCertificateValidator::validate(pinned, ServerTrust{expiredCertificates.serverPublicKeyDER()}));
    testsupport::TestCertificates valid;
    EXPECT_FALSE(SSLCertificateValidator::validate(pinned, ServerTrust{valid.serverPublicKeyDER()}));
    EXPECT_FALSE(SSLCertificateValidator::validate(pinned, ServerTrust{}));
}

TEST_F(PinningTest, UnusableLocalCertificatesRejectEveryServer) {
    testsupport::TestCertificates certificates;
    ServerTrust trust{certificates.serverPublicKeyDER()};
    std::ifstream pemFile(certificates.serverCertificate());
    std::string pem((std::istreambuf_iterator<char>(pemFile)), std::istreambuf_iterator<char>());
    auto pemPath = write("mqtt-pem.der", pem);

    int calls = 0;
    bool verdict = true;
    SSLCertificateValidator::validate(pemPath, trust, [&](bool trusted) {
        ++calls;
        verdict = trusted;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(verdict);
    EXPECT_FALSE(SSLCertificateValidator::validate(folder / "missing.der", trust));
    auto log = apitest::allLogText();
    EXPECT_NE(log.find("[SSLValidator] Failed to load local certificate"), std::string::npos);
    EXPECT_NE(log.find("[SSLValidator] Failed to get local certificate's data: "), std::string::npos);
}

} // namespace
} // namespace velmora
