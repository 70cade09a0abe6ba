// Onboarding in the real program: a fresh home opens the welcome screen; the member's
// organization identifier asks the service for its sign-in methods and leads to the
// e-mail screen when e-mail and password is the only one.

#include "XvfbSessionTest.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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
    ASSERT_TRUE(waitFor([&] { return (window = visibleWindows("^Velmora$")).size() == 1; }, launchLimit)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Show Onboarding"); }, 40s)) << diagnostics();
    auto shown = [&](const std::string& screen) {
        return logs().find("[NavigationWindow] Shows the " + screen + " screen") != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return shown("welcome"); }, 20s)) << diagnostics();
    auto welcomeFrame = geometry(window.front());
    ASSERT_TRUE(welcomeFrame) << diagnostics();
    // The window has its one width from the first screen on.
    EXPECT_EQ(welcomeFrame->width, 770);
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
    EXPECT_TRUE(waitFor([&] { return shown("accountLogin"); }, 20s)) << diagnostics();
    std::this_thread::sleep_for(500ms);
    // Same window, same width: the e-mail screen sits in its middle.
    EXPECT_EQ(visibleWindows("^Velmora$"), window) << visibleWindowNames();
    auto emailFrame = geometry(window.front());
    ASSERT_TRUE(emailFrame) << diagnostics();
    EXPECT_EQ(emailFrame->width, welcomeFrame->width);
    screenshot(window.front(), "onboarding-email");
}

// Whether a defaults file under the home holds the key with the value true.
bool storedTrue(const std::filesystem::path& home, const std::string& key) {
    const std::regex pattern("\"" + key + "\"\\s*:\\s*true");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home, std::filesystem::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (std::regex_search(text, pattern)) return true;
    }
    return false;
}

// A new member from the first screen to the main screen, all in the one onboarding window:
// organization, e-mail sign-in (the e-mail field has the keyboard as its screen opens), the
// VPN-profile screen, the tunnel-service screen, then the popover; and the gear menu's Quit.
// Disabled until it has run once under Xvfb: the positions it clicks are worked out from
// the layout, not yet seen on a screen.
TEST_F(OnboardingXvfbTest, DISABLED_WelcomeToTheMainScreenInOneWindowThenQuit) {
    auto& local = startService();
    local.service().respond("GET", "/v1/authentication-methods",
                            testsupport::ScriptedResponse::json(200, R"([{"method":"email_password"}])"));
    velmora = startVelmora({}, "velmora.out");

    std::vector<std::string> window;
    ASSERT_TRUE(waitFor([&] { return (window = visibleWindows("^Velmora$")).size() == 1; }, launchLimit)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Show Onboarding"); }, 40s)) << diagnostics();
    typeInto(window.front(), local.organization());
    pressKeys(window.front(), {"Return"});
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Enter organization ID", "Enter organization ID successful"); },
                        40s))
        << diagnostics();
    std::this_thread::sleep_for(500ms);
    // No click: the e-mail field has the keyboard already.
    typeInto(window.front(), local.email());
    pressKeys(window.front(), {"Tab"});
    typeInto(window.front(), local.password());
    pressKeys(window.front(), {"Return"});

    auto width = [&] {
        auto frame = geometry(window.front());
        return frame ? frame->width : 0;
    };
    // The VPN-profile screen: the card is 770 wide.
    ASSERT_TRUE(waitFor([&] { return width() == 770; }, 40s)) << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(window.front(), "onboarding-vpn-profile");
    pressKeys(window.front(), {"Return"});
    ASSERT_TRUE(waitFor([&] { return logs().find("[ConnectionHelper] Is going to create VPN profile") != std::string::npos; },
                        20s))
        << diagnostics();
    // No tunnel service runs here, so the profile is refused; the tunnel-service screen
    // follows all the same, in the same window, full height.
    ASSERT_TRUE(waitFor([&] { return logs().find("Did fail to create VPN profile") != std::string::npos; }, 30s))
        << diagnostics();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(visibleWindows("^Velmora$"), window) << visibleWindowNames();
    auto frame = geometry(window.front());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 770);
    EXPECT_GT(frame->height, 200) << "the screen's content, not an empty strip";
    screenshot(window.front(), "onboarding-tunnel-service");
    EXPECT_EQ(velmora->output().find("Cannot set parent"), std::string::npos) << velmora->output();

    pressKeys(window.front(), {"Return"});
    ASSERT_TRUE(waitFor([&] { return storedTrue(home.path(), "hasUserUnderstoodTheProcessOfInstallingSystemExtension"); }, 20s))
        << diagnostics();
    // The onboarding window goes and the popover comes.
    std::vector<std::string> popover;
    ASSERT_TRUE(waitFor(
        [&] {
            popover = visibleWindows("^Velmora$");
            return popover.size() == 1 && popover != window;
        },
        20s))
        << visibleWindowNames() << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(popover.front(), "onboarding-finished-popover");

    auto shown = geometry(popover.front());
    ASSERT_TRUE(shown);
    clickAt(shown->x + shown->width - 22, shown->y + shown->height - 15);
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "Up", "Return"});
    EXPECT_EQ(velmora->waitFor(25s), 0) << diagnostics();
}

} // namespace
} // namespace velmora::xvfb
