#pragma once

// The real Velmora program on a virtual X display, as a member's desktop session would run
// it: Xvfb, a private session bus, a stand-in StatusNotifier watcher, the program as an
// unprivileged user (nobody) over a private home, in a network namespace of the test's own
// that holds loopback and a link without a peer. A test may put the loopback stand-in of the service
// into that namespace and point the program at it, so every request the program makes is
// answered and recorded there and nothing can leave the machine.

#include "SeededMember.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/LocalService.h"
#include "testsupport/NetworkNamespace.h"
#include "testsupport/SearchableAncestors.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::xvfb {

class XvfbSessionTest : public ::testing::Test {
protected:
    // Skips without root or the tools; otherwise starts the namespace, Xvfb, the bus and the
    // watcher.
    void SetUp() override;
    // Stops every process it started, in reverse order, and removes the namespace.
    void TearDown() override;

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // A member signed in with the seeded tokens, who has seen the VPN profile step.
    void seedSignedInMember();
    // The stand-in of the service inside the program's namespace (recording every request,
    // the seeded tokens accepted, one organization gateway unless the options name others),
    // and the local-service setting the program reads.
    testsupport::LocalService& startService(testsupport::LocalService::Options options = {});
    // The program as the desktop user inside the namespace.
    std::unique_ptr<testsupport::ChildProcess> startVelmora(const std::vector<std::string>& arguments,
                                                            const std::string& output);

    // How long the program may take from its start to its first window or its tray item: a
    // sanitized build started while the rest of the suite runs has taken a minute.
    static constexpr std::chrono::seconds launchLimit{150};
    // Polls the condition until it holds or the (real-time) limit passes.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Every log file the program wrote under the home, joined.
    std::string logs() const;
    // The item's bus name, once the program registered it with the watcher.
    std::string registeredItem() const;
    // Until the item is registered and the program has finished launching (its log says so):
    // a click on the item before then may go unheard.
    bool waitUntilLaunched(std::chrono::milliseconds limit) const;
    // The tray host activates the item (a left click at the given point); the exit code of dbus-send.
    int activateItem();
    // A signed-in member's popover opens by itself half a second after the launch; this
    // waits for it, closes it with a tray click and opens it with another, and gives the
    // popover's windows (one when all went well).
    std::vector<std::string> reopenPopoverFromTheTray();
    // Visible windows whose name matches the regular expression.
    std::vector<std::string> visibleWindows(const std::string& name) const;
    // Every visible window, named or not (a menu, say).
    std::size_t visibleWindowCount() const;
    // Each visible named window, its id and name one a line, for a failure's report.
    std::string visibleWindowNames() const;
    std::optional<Geometry> geometry(const std::string& window) const;
    // xdotool on the display (bounded); throws with its output when it fails.
    std::string xdotool(const std::vector<std::string>& arguments) const;
    // Gives the window the keyboard focus, then types the text or presses the keys.
    void typeInto(const std::string& window, const std::string& text) const;
    void pressKeys(const std::string& window, const std::vector<std::string>& keys) const;
    // A click at a point of the screen.
    void clickAt(int x, int y) const;
    // The window (or the whole screen, for "root") as a PNG under the build tree; the path.
    std::filesystem::path screenshot(const std::string& window, const std::string& name) const;
    // The same, of a window the flow may be taking away at that moment (a screen that moves on
    // by itself): none when the window went before its picture could be read.
    std::optional<std::filesystem::path> screenshotIfShown(const std::string& window, const std::string& name) const;
    // What the window shows now, pixel by pixel (0xRRGGBB), for finding a control by its
    // look where a fixed offset would break when a banner comes or goes.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> rgb;  // row after row
        std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
    };
    Pixels pixels(const std::string& window) const;
    // The rows of the popover's action bar in a picture of the popover, first and last: the
    // lowest band of the bar's own colour, above the always-on banner when that shows.
    static std::optional<std::pair<int, int>> actionBarRows(const Pixels& popover);
    // The popover's action button (the gear at the right end of the action bar), a point of
    // the screen; none when the popover shows no action bar.
    std::optional<std::pair<int, int>> actionButtonPoint(const std::string& popover) const;
    // The service's recorded requests to the path, in arrival order.
    std::vector<testsupport::RecordedRequest> requests(const std::string& path) const;
    // The recorded analytics hits in arrival order.
    struct AnalyticsHit {
        std::string category;
        std::string action;
        std::string label;
    };
    std::vector<AnalyticsHit> analyticsHits() const;
    // Whether the service recorded the hit (with this label, when one is given).
    bool recordedHit(const std::string& category, const std::string& action,
                     const std::optional<std::string>& label = std::nullopt) const;
    // What a failed check prints: the program's output, the watcher's, the logs and the requests.
    std::string diagnostics() const;

    testsupport::TempHome home;
    std::unique_ptr<testsupport::NetworkNamespace> network;
    std::unique_ptr<testsupport::SearchableAncestors> reachable;
    std::string display;
    std::string busAddress;
    std::unique_ptr<testsupport::ChildProcess> xvfb;
    std::unique_ptr<testsupport::ChildProcess> bus;
    std::unique_ptr<testsupport::ChildProcess> watcher;
    std::unique_ptr<testsupport::LocalService> service;
    std::unique_ptr<testsupport::ChildProcess> velmora;
    // Set over the desktop's environment for the program only (a system bus of the test's own, say).
    std::map<std::string, std::string> programEnvironment;
    // The program startVelmora starts: the build's, unless a test installs a copy of it.
    std::filesystem::path program = VELMORA_PROGRAM;

private:
    std::map<std::string, std::string> desktopEnvironment() const;
    std::unique_ptr<testsupport::ChildProcess> asDesktopUser(std::vector<std::string> argv, const std::string& output);
    void handHomeToDesktopUser() const;
    // The command that writes the window's picture under the build tree (the file is its last word).
    std::vector<std::string> screenshotCommand(const std::string& window, const std::string& name) const;
    std::filesystem::path settingFile_;
};

} // namespace velmora::xvfb
