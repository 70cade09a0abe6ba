// The second factor at sign-in in the real program: the service asks for it after the
// e-mail and password, the verify screen shows in the onboarding window, and the six digits
// the member types go back with the service's two-factor token.

#include "XvfbSessionTest.h"

#include "testsupport/FormFields.h"

#include <nlohmann/json.hpp>

#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

constexpr const char* twoFactorToken = "xvfb-2fa-token-61d0";
constexpr const char* code = "246810";

class TwoFactorXvfbTest : public XvfbSessionTest {};

TEST_F(TwoFactorXvfbTest, TheSixDigitsTypedOnTheVerifyScreenReachTheService) {
    auto& local = startService();
    auto& http = local.service();
    http.respond("GET", "/v1/authentication-methods",
                 testsupport::ScriptedResponse::json(200, R"([{"method":"email_password"}])"));
    // The e-mail sign-in is answered with the demand for a second factor, the member's
    // methods hold an authenticator app (no message is sent), and the code opens the session
    // the service already knows.
    auto secondFactor = testsupport::ScriptedResponse::json(403, R"({"code":1040,"message":"Two-factor authentication required"})");
    secondFactor.headers.add("x-2fa-token", twoFactorToken);
    http.enqueue("POST", "/v1/tokens", secondFactor);
    http.respond("GET", std::string("/v1/2fa/configuration/") + twoFactorToken,
                 testsupport::ScriptedResponse::json(200, R"([{"method":"totp","enabled":true}])"));
    http.respond("POST", "/v1/tokens",
                 testsupport::ScriptedResponse::json(
                     200, nlohmann::json{{"user_id", 1}, {"token", seededAccessToken}, {"renew_token", seededRenewToken}}.dump()));
    velmora = startVelmora({}, "velmora.out");

    std::vector<std::string> window;
    ASSERT_TRUE(waitFor([&] { return (window = visibleWindows("^Velmora$")).size() == 1; }, launchLimit)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Show Onboarding"); }, 40s)) << diagnostics();
    typeInto(window.front(), local.organization());
    pressKeys(window.front(), {"Return"});
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Enter organization ID", "Enter organization ID successful"); },
                        20s))
        << diagnostics();

    // The e-mail screen (500 x 380, its two inputs centred one below the other): the member
    // clicks into the e-mail input, types, tabs to the password and presses Return.
    std::this_thread::sleep_for(500ms);
    auto frame = geometry(window.front());
    ASSERT_TRUE(frame) << diagnostics();
    clickAt(frame->x + frame->width / 2, frame->y + 186);
    typeInto(window.front(), local.email());
    pressKeys(window.front(), {"Tab"});
    typeInto(window.front(), local.password());
    screenshot(window.front(), "two-factor-email-filled");
    pressKeys(window.front(), {"Return"});
    ASSERT_TRUE(waitFor([&] { return !requests(std::string("/v1/2fa/configuration/") + twoFactorToken).empty(); }, 20s))
        << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("2FA", "Open login with 2FA code prompt"); }, 40s)) << diagnostics();
    EXPECT_EQ(visibleWindows("^Velmora$"), window) << "the verify screen shows in the onboarding window";
    std::this_thread::sleep_for(500ms);
    screenshot(window.front(), "two-factor-verify");

    // The member clicks into the first of the six cells (left of the centred row) and types.
    clickAt(frame->x + frame->width / 2 - 100, frame->y + 218);
    typeInto(window.front(), code);
    ASSERT_TRUE(waitFor([&] { return requests("/v1/tokens").size() >= 2; }, 20s)) << diagnostics();
    auto verify = testsupport::formFields(requests("/v1/tokens").at(1).body);
    EXPECT_EQ(verify["code"], code);
    EXPECT_EQ(verify["2fa_token"], twoFactorToken);
    EXPECT_EQ(verify["method"], "totp");
    // The screen moves on by itself once the service has answered.
    screenshotIfShown(window.front(), "two-factor-after-code");
}

} // namespace
} // namespace velmora::xvfb
