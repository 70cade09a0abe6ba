// Onboarding in the real program: a fresh home opens the welcome screen; the member's
// organization identifier asks the service for its sign-in methods and leads to the
// e-mail screen when e-mail and password is the only one.

#include "MappedWindowWatcher.h"
#include "XvfbSessionTest.h"

#include "testsupport/Command.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

class OnboardingXvfbTest : public XvfbSessionTest {
protected:
    // The one visible window named Velmora, once there is exactly one and it is not `other`
    // (the onboarding window may come back as a new native window between screens, and the
    // popover replaces it at the end); empty when none came within the limit.
    std::string soleWindow(std::chrono::milliseconds limit, const std::string& other = "") const {
        std::vector<std::string> windows;
        auto found = [&] { return (windows = visibleWindows("^Velmora$")).size() == 1 && windows.front() != other; };
        return waitFor(found, limit) ? windows.front() : "";
    }
};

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
TEST_F(OnboardingXvfbTest, WelcomeToTheMainScreenInOneWindowThenQuit) {
    auto& local = startService();
    local.service().respond("GET", "/v1/authentication-methods",
                            testsupport::ScriptedResponse::json(200, R"([{"method":"email_password"}])"));
    velmora = startVelmora({}, "velmora.out");

    std::string window = soleWindow(launchLimit);
    ASSERT_FALSE(window.empty()) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Show Onboarding"); }, 40s)) << diagnostics();
    typeInto(window, local.organization());
    pressKeys(window, {"Return"});
    ASSERT_TRUE(waitFor([&] { return recordedHit("Onboarding", "Enter organization ID", "Enter organization ID successful"); },
                        40s))
        << diagnostics();
    std::this_thread::sleep_for(500ms);
    // No click: the e-mail field has the keyboard already.
    window = soleWindow(5s);
    ASSERT_FALSE(window.empty()) << visibleWindowNames() << diagnostics();
    typeInto(window, local.email());
    pressKeys(window, {"Tab"});
    typeInto(window, local.password());
    pressKeys(window, {"Return"});

    // The VPN-profile screen, in the one onboarding window at its one width.
    auto shown = [&](const std::string& screen) {
        return logs().find("[NavigationWindow] Shows the " + screen + " screen") != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return shown("vpnProfile"); }, 40s)) << "no VPN-profile screen\n" << diagnostics();
    std::this_thread::sleep_for(500ms);
    window = soleWindow(5s);
    ASSERT_FALSE(window.empty()) << visibleWindowNames() << diagnostics();
    screenshot(window, "onboarding-vpn-profile");
    pressKeys(window, {"Return"});
    ASSERT_TRUE(waitFor([&] { return logs().find("[ConnectionHelper] Is going to create VPN profile") != std::string::npos; },
                        20s))
        << diagnostics();
    // No tunnel service runs here, so the profile is refused; the tunnel-service screen
    // follows all the same, in the one onboarding window, full height.
    ASSERT_TRUE(waitFor([&] { return logs().find("Did fail to create VPN profile") != std::string::npos; }, 30s))
        << diagnostics();
    ASSERT_TRUE(waitFor([&] { return shown("systemExtension"); }, 20s)) << "no tunnel-service screen\n" << diagnostics();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(visibleWindows("^Velmora$").size(), 1u) << visibleWindowNames();
    window = soleWindow(5s);
    auto frame = geometry(window);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 770);
    EXPECT_GT(frame->height, 200) << "the screen's content, not an empty strip";
    screenshot(window, "onboarding-tunnel-service");
    EXPECT_EQ(velmora->output().find("Cannot set parent"), std::string::npos) << velmora->output();

    pressKeys(window, {"Return"});
    ASSERT_TRUE(waitFor([&] { return storedTrue(home.path(), "hasUserUnderstoodTheProcessOfInstallingSystemExtension"); }, 20s))
        << diagnostics();
    // The onboarding window goes and the popover comes.
    const std::string popover = soleWindow(20s, window);
    ASSERT_FALSE(popover.empty()) << visibleWindowNames() << diagnostics();
    ASSERT_TRUE(waitFor([&] { return logs().find("[Main] Loaded main app controller") != std::string::npos; }, 20s))
        << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(popover, "onboarding-finished-popover");

    // The gear, found on the screen (the always-on banner may lift the action bar); Quit is
    // its menu's last item.
    std::optional<std::pair<int, int>> gear;
    ASSERT_TRUE(waitFor([&] { return (gear = actionButtonPoint(popover)).has_value(); }, 15s))
        << "no action bar on the popover\n" << diagnostics();
    const std::size_t windowsBefore = visibleWindowCount();
    clickAt(gear->first, gear->second);
    ASSERT_TRUE(waitFor([&] { return visibleWindowCount() > windowsBefore; }, 10s)) << "no gear menu\n" << diagnostics();
    std::this_thread::sleep_for(300ms);
    screenshot("root", "onboarding-gear-menu");
    xdotool({"key", "--delay", "150", "Up", "Return"});
    const auto code = velmora->waitFor(40s);
    ASSERT_TRUE(code) << "the program is still running 40 s after Quit\n" << diagnostics();
    EXPECT_EQ(*code, 0) << diagnostics();
    EXPECT_NE(logs().find("[Main] The app is going to be terminated"), std::string::npos) << diagnostics();
}

// A log-out from the preferences brings the welcome window back over them. From the instant
// the desktop maps it, that window shows the welcome screen: never what the screen held
// there before (the preferences' pixels), which stood in it until the program's first paint.
TEST_F(OnboardingXvfbTest, TheWelcomeWindowAfterALogOutShowsTheWelcomeScreenFromItsFirstFrame) {
    seedSignedInMember();
    startService();
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    auto popover = reopenPopoverFromTheTray();
    ASSERT_EQ(popover.size(), 1u) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Main", "Show main screen"); }, 40s)) << diagnostics();

    // The gear's menu reads About, Preferences, Quit.
    auto frame = geometry(popover.front());
    ASSERT_TRUE(frame) << diagnostics();
    const auto windowsBefore = visibleWindowCount();
    clickAt(frame->x + frame->width - 22, frame->y + frame->height - 46);
    ASSERT_TRUE(waitFor([&] { return visibleWindowCount() > windowsBefore; }, 10s)) << "no menu\n" << diagnostics();
    xdotool({"key", "--delay", "150", "Down", "Down", "Return"});
    std::vector<std::string> preferences;
    ASSERT_TRUE(waitFor([&] { return (preferences = visibleWindows("^Preferences")).size() == 1; }, 20s)) << diagnostics();
    auto preferencesFrame = geometry(preferences.front());
    ASSERT_TRUE(preferencesFrame) << diagnostics();
    // The Account tab, then its Log out button (where a screenshot of the tab shows them).
    clickAt(preferencesFrame->x + 483, preferencesFrame->y + 40);
    ASSERT_TRUE(waitFor([&] { return recordedHit("Preferences", "Open Account preferences"); }, 20s)) << diagnostics();
    std::this_thread::sleep_for(700ms);
    screenshot(preferences.front(), "log-out-account");
    clickAt(preferencesFrame->x + 369, preferencesFrame->y + 163);
    std::this_thread::sleep_for(1s);
    screenshot("root", "log-out-confirmation");

    MappedWindowWatcher watcher(display);
    xdotool({"key", "Return"});
    auto first = watcher.nextMapped("Velmora", 40s);
    ASSERT_TRUE(first) << "no welcome window after the log-out\n" << visibleWindowNames() << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Account", "Log out"); }, 20s)) << diagnostics();
    std::this_thread::sleep_for(1500ms);
    const std::string window = soleWindow(10s);
    ASSERT_FALSE(window.empty()) << visibleWindowNames() << diagnostics();
    const auto settled = pixels(window);
    const auto settledFrame = geometry(window);
    ASSERT_TRUE(settledFrame) << diagnostics();
    screenshot(window, "log-out-welcome");
    const auto firstPicture = home.path() / "log-out-welcome-first-frame.ppm";
    MappedWindowWatcher::writePicture(*first, firstPicture.string());
    std::filesystem::create_directories(VELMORA_SCREENSHOT_DIR);
    testsupport::Command::run({"/usr/bin/convert", firstPicture.string(),
                               std::string(VELMORA_SCREENSHOT_DIR) + "/log-out-welcome-first-frame.png"});

    // Mapped where it stays, not in a corner it then leaves.
    EXPECT_EQ(first->x, settledFrame->x);
    EXPECT_EQ(first->y, settledFrame->y);
    ASSERT_EQ(first->width, settled.width);
    ASSERT_EQ(first->height, settled.height);
    std::size_t same = 0;
    for (std::size_t i = 0; i < settled.rgb.size(); ++i) same += first->rgb[i] == settled.rgb[i];
    // The text field's cursor and focus ring may have changed since; nothing else.
    EXPECT_GT(static_cast<double>(same) / static_cast<double>(settled.rgb.size()), 0.97)
        << "the first frame differs from the welcome screen in " << settled.rgb.size() - same << " of "
        << settled.rgb.size() << " pixels";
}

} // namespace
} // namespace velmora::xvfb
