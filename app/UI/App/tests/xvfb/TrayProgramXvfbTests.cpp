// The tray program's own life on a desktop: its item registers with the watcher, a click
// toggles the popover, a second start hands its URL over, SIGTERM ends it.

#include "XvfbSessionTest.h"

#include <signal.h>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

constexpr const char* token = "tok-7f3a9c2e51d04b8e";

class TrayProgramTest : public XvfbSessionTest {};

TEST_F(TrayProgramTest, RegistersItsItemOpensThePopoverTakesASecondStartsURLAndEndsOnSigterm) {
    seedSignedInMember();
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    // A signed-in member's popover opens by itself half a second after the launch.
    ASSERT_TRUE(waitFor([&] { return visibleWindows("^Velmora$").size() == 1; }, 10s)) << diagnostics();

    // The tray host activates the item (a left click): the popover goes; the next click maps it again.
    ASSERT_EQ(activateItem(), 0) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return visibleWindows("^Velmora$").empty(); }, 10s)) << diagnostics();
    ASSERT_EQ(activateItem(), 0) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return visibleWindows("^Velmora$").size() == 1; }, 10s)) << diagnostics();

    // A second start hands the sign-in callback over and ends with 0.
    auto second = startVelmora({std::string("velmora://auth?exchange_token=") + token}, "second.out");
    EXPECT_EQ(second->waitFor(20s), 0) << second->output();
    EXPECT_TRUE(waitFor([&] { return logs().find("[DeepLinkManager] will handle action: auth") != std::string::npos; },
                        10s))
        << logs();
    EXPECT_TRUE(velmora->isRunning());

    // SIGTERM ends it without asking, with 0, within 5 s.
    velmora->signal(SIGTERM);
    EXPECT_EQ(velmora->waitFor(5s), 0) << velmora->output();

    for (const auto& text : {logs(), velmora->output(), second->output(), watcher->output()}) {
        EXPECT_EQ(text.find(token), std::string::npos) << "the token reached a log";
    }
}

} // namespace
} // namespace velmora::xvfb
