// The popover's main screen in the real program: a signed-in member opens it from the tray.

#include "XvfbSessionTest.h"

#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

class MainWindowXvfbTest : public XvfbSessionTest {};

TEST_F(MainWindowXvfbTest, TheTrayClickShowsTheMainScreenOverTheServicesGateways) {
    seedSignedInMember();
    startService();
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    // The catalogue is in before the member looks.
    ASSERT_TRUE(waitFor([&] { return !requests("/v1/users/current/servers/bundles").empty(); }, 30s)) << diagnostics();

    auto popover = reopenPopoverFromTheTray();
    ASSERT_EQ(popover.size(), 1u) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return logs().find("[Main] Loaded main app controller") != std::string::npos; }, 15s))
        << diagnostics();
    EXPECT_TRUE(waitFor([&] { return recordedHit("Main", "Show main screen"); }, 40s)) << diagnostics();

    auto file = screenshot(popover.front(), "main-window");
    EXPECT_TRUE(std::filesystem::file_size(file) > 0);
}

// The popover's gear menu ends the program through the quit decision (disconnected: at
// once), with 0.
TEST_F(MainWindowXvfbTest, TheGearMenusQuitEndsTheProgram) {
    seedSignedInMember();
    startService();
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    auto popover = reopenPopoverFromTheTray();
    ASSERT_EQ(popover.size(), 1u) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return logs().find("[Main] Loaded main app controller") != std::string::npos; }, 15s))
        << diagnostics();

    // The gear, found on the screen: the always-on banner along the popover's bottom edge
    // (shown here, where no tunnel service answers) lifts the action bar.
    std::optional<std::pair<int, int>> gear;
    ASSERT_TRUE(waitFor([&] { return (gear = actionButtonPoint(popover.front())).has_value(); }, 15s))
        << "no action bar on the popover\n" << diagnostics();
    const std::size_t windowsBefore = visibleWindowCount();
    clickAt(gear->first, gear->second);
    ASSERT_TRUE(waitFor([&] { return visibleWindowCount() > windowsBefore; }, 10s)) << diagnostics();
    std::this_thread::sleep_for(300ms);
    screenshot("root", "main-window-gear-menu");
    // Quit is the menu's last item.
    xdotool({"key", "--delay", "150", "Up", "Return"});

    const auto code = velmora->waitFor(40s);
    ASSERT_TRUE(code) << "the program is still running 40 s after Quit\n" << diagnostics();
    EXPECT_EQ(*code, 0) << diagnostics();
    EXPECT_NE(logs().find("[Main] The app is going to be terminated"), std::string::npos) << diagnostics();
}

} // namespace
} // namespace velmora::xvfb
