#include "API/RequestClosures.h"
#include "API/tests/APITestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testsupport::ScriptedResponse;

// The verdict as the service sends it, decoded: the three statuses, the supported version
// missing, null or given, and bodies that do not decode (no verdict at all).
TEST(AppVersionCheckFetch, DecodesTheServiceVerdict) {
    using S = AppVersionCheck::Status;
    struct Case {
        const char* body;
        std::optional<S> status;  // none: nothing decoded
        std::optional<std::string> supportedVersion;
    };
    const Case cases[] = {
        {R"({"status":"supported"})", S::supported, std::nullopt},
        {R"({"status":"warning","supported_version":"4.3.0"})", S::warning, std::string("4.3.0")},
        {R"({"status":"critical","supported_version":null})", S::critical, std::nullopt},
        {R"({"status":"Critical"})", std::nullopt, std::nullopt},
        {R"({"status":"retired"})", std::nullopt, std::nullopt},
        {R"({"supported_version":"4.3.0"})", std::nullopt, std::nullopt},
        {R"({"status":1})", std::nullopt, std::nullopt},
        {R"({"status":"supported","supported_version":430})", std::nullopt, std::nullopt},
    };
    apitest::LoopbackAPI service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        service.service.respond("GET", "/v1/app-versions/status", ScriptedResponse::json(200, c.body));
        auto promise = fetchAppVersionCheck(service.api);
        ASSERT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
        ASSERT_FALSE(promise.isRejected());
        std::optional<AppVersionCheck> check;
        promise.done([&](const auto& response) {
            if (response) check = response->data;
        });
        apitest::runUntil([] { return false; }, std::chrono::milliseconds(20));
        ASSERT_EQ(check.has_value(), c.status.has_value());
        if (!check) continue;
        EXPECT_EQ(check->status, *c.status);
        EXPECT_EQ(check->supportedVersion, c.supportedVersion);
    }
    EXPECT_EQ(service.service.requestCount("/v1/app-versions/status"), std::size(cases));
}

} // namespace
} // namespace velmora
