// The preferences in the real program: a signed-in member opens them from the popover's
// action menu; the window asks the service afresh for the organization's settings, the
// member's services and two-factor methods.

#include "XvfbSessionTest.h"

#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

class PreferencesXvfbTest : public XvfbSessionTest {
protected:
    // The arrival number of the first request to the path after the mark; 0 when none came.
    std::uint64_t firstAfter(const std::string& path, std::uint64_t mark) const {
        for (const auto& request : requests(path)) {
            if (request.sequence > mark) return request.sequence;
        }
        return 0;
    }
};

TEST_F(PreferencesXvfbTest, TheActionMenuOpensThePreferencesWhichAskForFreshData) {
    seedSignedInMember();
    auto& local = startService();
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    auto popover = reopenPopoverFromTheTray();
    ASSERT_EQ(popover.size(), 1u) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return recordedHit("Main", "Show main screen"); }, 40s)) << diagnostics();
    // What the launch asked is settled; the refreshes to check come after this mark.
    std::this_thread::sleep_for(2s);
    std::uint64_t mark = 0;
    for (const auto& request : local.service().requests()) mark = std::max(mark, request.sequence);

    // The action button sits at the right end of the bar above the always-on banner along
    // the popover's bottom edge; its menu (a window of its own) reads About, Preferences, Quit.
    auto frame = geometry(popover.front());
    ASSERT_TRUE(frame) << diagnostics();
    const auto windowsBefore = visibleWindowCount();
    clickAt(frame->x + frame->width - 22, frame->y + frame->height - 46);
    ASSERT_TRUE(waitFor([&] { return visibleWindowCount() > windowsBefore; }, 10s)) << "no menu\n" << diagnostics();
    screenshot("root", "preferences-action-menu");
    xdotool({"key", "--delay", "150", "Down", "Down", "Return"});

    std::vector<std::string> window;
    ASSERT_TRUE(waitFor([&] { return (window = visibleWindows("^Preferences")).size() == 1; }, 20s)) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return recordedHit("Preferences", "Show Preferences"); }, 40s)) << diagnostics();
    // The window forces fresh organization settings, user services and two-factor methods.
    // The program sends the three at once over separate connections, so the order in which
    // they arrive here says nothing of the order they were asked in (the coordinator's own
    // tests hold that); each must come after the window opened.
    for (const char* path : {"/v1/settings", "/v1/users/current/services", "/v1/users/current/2fa/configuration"}) {
        EXPECT_TRUE(waitFor([&] { return firstAfter(path, mark) != 0; }, 20s)) << path << "\n" << diagnostics();
    }
    std::this_thread::sleep_for(500ms);
    // The title as the window list and the title bar show it.
    std::string title = xdotool({"getwindowname", window.front()});
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
    EXPECT_EQ(title, "Preferences");
    screenshot(window.front(), "preferences-general");

    // Each tab in turn, by a click on its toolbar item (their centres along the toolbar, as a
    // screenshot of this window shows them); a tab that reports its opening proves the
    // click chose it.
    auto frame2 = geometry(window.front());
    ASSERT_TRUE(frame2) << diagnostics();
    struct Tab {
        const char* name;
        int x;
        const char* opened;
    };
    const Tab tabs[] = {
        {"auto-connect", 137, "Open Auto-connect preferences"},
        {"vpn-protocol", 243, "Open VPN Protocol preferences"},
        {"local-authentication", 370, nullptr},
        {"account", 483, "Open Account preferences"},
        {"advanced", 564, "Open Advanced preferences"},
    };
    for (const auto& tab : tabs) {
        clickAt(frame2->x + tab.x, frame2->y + 40);
        if (tab.opened) {
            EXPECT_TRUE(waitFor([&] { return recordedHit("Preferences", tab.opened); }, 20s)) << tab.name << "\n" << diagnostics();
        }
        std::this_thread::sleep_for(700ms);
        screenshot(window.front(), std::string("preferences-") + tab.name);
    }
}

} // namespace
} // namespace velmora::xvfb
