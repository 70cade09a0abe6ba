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
    ASSERT_TRUE(waitUntilLaunched(60s)) << diagnostics();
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

} // namespace
} // namespace velmora::xvfb
