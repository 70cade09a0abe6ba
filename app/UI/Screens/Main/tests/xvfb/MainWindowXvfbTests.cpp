// The popover's main screen in the real program: a signed-in member opens it from the tray.

#include "XvfbSessionTest.h"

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
// once), with 0. Disabled until it has run once under Xvfb: the gear's position is worked
// out from the layout, not yet seen on a screen.
TEST_F(MainWindowXvfbTest, DISABLED_TheGearMenusQuitEndsTheProgram) {
    seedSignedInMember();
    startService();
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    auto popover = reopenPopoverFromTheTray();
    ASSERT_EQ(popover.size(), 1u) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return logs().find("[Main] Loaded main app controller") != std::string::npos; }, 15s))
        << diagnostics();
    auto frame = geometry(popover.front());
    ASSERT_TRUE(frame) << diagnostics();

    // The gear sits at the right end of the action bar, the popover's last 32 points.
    const std::size_t windowsBefore = visibleWindowCount();
    clickAt(frame->x + frame->width - 22, frame->y + frame->height - 15);
    ASSERT_TRUE(waitFor([&] { return visibleWindowCount() > windowsBefore; }, 10s)) << diagnostics();
    screenshot("root", "main-window-gear-menu");
    // Quit is the menu's last item.
    xdotool({"key", "Up", "Return"});

    EXPECT_EQ(velmora->waitFor(25s), 0) << diagnostics();
    EXPECT_NE(logs().find("[Main] The app is going to be terminated"), std::string::npos) << diagnostics();
}

} // namespace
} // namespace velmora::xvfb
