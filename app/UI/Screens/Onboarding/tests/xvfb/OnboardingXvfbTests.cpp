// Onboarding in the real program: a fresh home opens the welcome screen; the member's
// organization identifier asks the service for its sign-in methods and leads to the
// e-mail screen when e-mail and password is the only one.

#include "XvfbSessionTest.h"

#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

class OnboardingXvfbTest : public XvfbSessionTest {};

TEST_F(OnboardingXvfbTest, TheOrganizationIdentifierLeadsFromWelcomeToTheEmailScreen) {
    auto& local = startService();
    local.service().respond("GET", "/v1/authentication-methods",
                            testsupport::ScriptedResponse::json(200, R"([{"method":"email_password"}])"));
    velmora = startVelmora({}, "velmora.out");

    std::vector<std::string> window;
    ASSERT_TRUE(waitFor([&] { return (window = visibleWindows("^Velmora$")).size() == 1; }, 60s)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Show Onboarding"); }, 40s)) << diagnostics();
    screenshot(window.front(), "onboarding-welcome");

    typeInto(window.front(), local.organization());
    pressKeys(window.front(), {"Return"});
    ASSERT_TRUE(waitFor([&] { return !requests("/v1/authentication-methods").empty(); }, 20s)) << diagnostics();
    auto asked = requests("/v1/authentication-methods").front();
    auto organization = asked.queryItems.find("organization");
    ASSERT_NE(organization, asked.queryItems.end()) << asked.query;
    EXPECT_EQ(organization->second, local.organization());

    // The welcome screen reports its success once it has moved on to the e-mail screen.
    EXPECT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Enter organization ID", "Enter organization ID successful"); }, 40s)) << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(window.front(), "onboarding-email");
}

} // namespace
} // namespace velmora::xvfb
