// A member's program that keeps running while the packages are upgraded under it, as an apt
// upgrade or the program's own update does: the member signs in and chooses OpenVPN over UDP;
// the newer packages are installed with dpkg while the program runs, and the root daemons
// are started again from the new files, as systemd starts them again on an upgrade. The same
// program process, whose executable is now the old, deleted file, then connects over
// OpenVPN, reaches the lab host through the tunnel, and turns always-on VPN on and off in
// its preferences, with no restart and nothing else of the member's: the OpenVPN helper
// carries the tunnel and the always-on daemon puts its kill switch's table in force and
// takes it away. The daemons know the program by the group it runs with, which a running
// process keeps across the replacement of its file.
//
// The newer packages come from VELMORA_SCENARIO_UPGRADE_PACKAGES (their paths, separated by
// spaces, installed with one dpkg -i); without it the test is skipped. The package lifecycle
// test sets it, in its throwaway root, with VELMORA_SCENARIO_INSTALLED_PREFIX=/usr.
// Screenshots of each step go to screenshots/scenario in the build tree.

#include "FirstRunScenario.h"

#include "AlwaysOnVPNHelper/FirewallPlan.h"

#include "testsupport/Command.h"
#include "testsupport/LocalLab.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using testsupport::Command;

namespace velmora::scenario {
namespace {

// Where things sit in the preferences window (740 × 560), as its screenshots show them: the
// toolbar's tabs "General" and "VPN protocol"; on the VPN-protocol tab the row of OpenVPN
// (UDP), the third protocol under Automatic and the group's note; on the General tab the
// always-on switch, the fourth row's switch at the right-hand edge.
constexpr int generalTabX = 42;
constexpr int vpnProtocolTabX = 242;
constexpr int toolbarY = 36;
constexpr int openVPNUdpRowY = 263 + 58 * 2;
constexpr int rowTitleX = 80;
constexpr int alwaysOnSwitchX = 690;
constexpr int alwaysOnSwitchY = 337;
// The always-on question's "Enable", its first button, 56 points above its window's bottom.
constexpr int enableButtonFromBottom = 56;

const std::string willEnable = "[AlwaysOnVPNConfiguration] Will set Kill Switch state to: enabled";
const std::string willDisable = "[AlwaysOnVPNConfiguration] Will set Kill Switch state to: disabled";
const std::string didSet = "[AlwaysOnVPNConfiguration] Did set Kill Switch state";
const std::string didFail = "[AlwaysOnVPNConfiguration] Did fail to set Kill Switch state";
const std::string openVPNConnected = "[VPN] Status of 'Velmora OpenVPN' did change to: Connected";

std::vector<std::string> upgradePackages() {
    std::vector<std::string> packages;
    const char* value = std::getenv("VELMORA_SCENARIO_UPGRADE_PACKAGES");
    if (value == nullptr) return packages;
    std::istringstream words(value);
    for (std::string word; words >> word;) packages.push_back(word);
    return packages;
}

class UpgradeScenarioTest : public FirstRunScenario {
protected:
    void SetUp() override {
        if (upgradePackages().empty()) GTEST_SKIP() << "no newer packages to upgrade to (VELMORA_SCENARIO_UPGRADE_PACKAGES)";
        FirstRunScenario::SetUp();
    }

    // The file the process runs, as the kernel names it ("… (deleted)" once it was replaced).
    static std::string executableOf(pid_t pid) {
        std::vector<char> target(4096);
        const auto path = "/proc/" + std::to_string(pid) + "/exe";
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
        return length < 0 ? std::string() : std::string(target.data(), static_cast<std::size_t>(length));
    }

    // The always-on daemon's table in the session's namespace, where the daemons run; empty
    // when there is none.
    std::string killSwitchTable() const {
        auto listed = Command::run({"/usr/sbin/ip", "netns", "exec", network->name(), "/usr/sbin/nft", "list", "table", "inet",
                                    alwayson::FirewallPlan::tableName});
        return listed.exitCode == 0 ? listed.output : std::string();
    }

    // The one visible window named Velmora that is not among `before` (a window the program
    // opened); empty when there is not exactly one.
    std::string newWindow(const std::vector<std::string>& before, std::chrono::milliseconds limit) const {
        std::vector<std::string> fresh;
        waitFor(
            [&] {
                fresh.clear();
                for (const auto& window : visibleWindows("^Velmora$")) {
                    if (std::find(before.begin(), before.end(), window) == before.end()) fresh.push_back(window);
                }
                return fresh.size() == 1;
            },
            limit);
        return fresh.size() == 1 ? fresh.front() : "";
    }

    // The popover from the status item, as a member opens it again after closing the
    // preferences.
    std::string popoverFromTheItem() {
        if (activateItem() != 0) return "";
        auto popover = soleWindow("", 15s);
        if (!popover.empty()) std::this_thread::sleep_for(1s);
        return popover;
    }
};

TEST_F(UpgradeScenarioTest, TheRunningProgramServedAcrossAnUpgrade) {
    const std::string organization = printed("Organization:");
    const std::string email = printed("E-mail:");
    const std::string password = printed("Password:");
    ASSERT_FALSE(email.empty() || password.empty()) << serviceOutput();

    velmora = startInstalledVelmora("velmora.out");

    // 1. Signed in as a new member does: organization, e-mail and password, both onboarding
    //    screens, and the gateway list in the popover.
    std::string popover;
    ASSERT_TRUE(signInAsNewMember(organization, email, password, "upgrade-", &popover));
    ASSERT_TRUE(waitForGatewayList(120s)) << failedAt("upgrade-gateway-list");
    std::this_thread::sleep_for(1s);

    // 2. OpenVPN over UDP chosen in Preferences → VPN protocol (nothing is connected, so the
    //    choice is kept at once).
    popover = soleWindow("", 5s);
    std::string preferences;
    ASSERT_TRUE(openPreferences(popover, &preferences)) << failedAt("upgrade-open-preferences");
    std::this_thread::sleep_for(1s);
    auto frame = frameOf(preferences);
    ASSERT_TRUE(frame) << failedAt("upgrade-preferences");
    clickAt(frame->x + vpnProtocolTabX, frame->y + toolbarY);
    std::this_thread::sleep_for(1s);
    clickAt(frame->x + rowTitleX, frame->y + openVPNUdpRowY);
    std::this_thread::sleep_for(1s);
    shoot("upgrade-01-openvpn-udp-chosen");
    ASSERT_TRUE(closeWindow(preferences)) << failedAt("upgrade-close-preferences");

    // 3. The upgrade while the program runs: dpkg replaces its file, and the daemons are
    //    started again from theirs.
    // (Read from outside the program's mount namespace, the path may carry the folder the
    // root is mounted at in front.)
    const pid_t program = velmora->pid();
    const std::string before = executableOf(program);
    ASSERT_TRUE(before.ends_with(installedProgram())) << "the program runs another file: " << before;
    std::vector<std::string> dpkg{"/usr/bin/dpkg", "-i"};
    for (const auto& package : upgradePackages()) dpkg.push_back(package);
    const auto upgraded = Command::run(dpkg);
    std::cout << "--- dpkg -i of the newer packages\n" << upgraded.output << std::flush;
    ASSERT_EQ(upgraded.exitCode, 0) << "the upgrade failed:\n" << upgraded.output;
    ASSERT_NO_FATAL_FAILURE(restartDaemons());
    ASSERT_TRUE(velmora->isRunning()) << "the program ended with the upgrade\n" << failedAt("upgrade");
    const std::string after = executableOf(program);
    EXPECT_EQ(after, before + " (deleted)") << "the program does not run the replaced file";
    shoot("upgrade-02-upgraded");

    // 4. The same process connects over OpenVPN, and the lab host answers through the tunnel.
    popover = popoverFromTheItem();
    ASSERT_FALSE(popover.empty()) << "the status item did not open the popover\n" << failedAt("upgrade-popover");
    const std::size_t connectedBefore = count(logs(), openVPNConnected);
    ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Connected", 90s, "upgrade-connect"));
    EXPECT_GT(count(logs(), openVPNConnected), connectedBefore) << "the tunnel is not OpenVPN's\n"
                                                                << failedAt("upgrade-openvpn");
    std::string unanswered;
    waitFor([&] { return (unanswered = reachAsMember(testsupport::LocalLab::labHostAddress("openvpn_udp"))).empty(); }, 30s);
    EXPECT_EQ(unanswered, "") << failedAt("upgrade-request-through-tunnel");
    std::this_thread::sleep_for(2s);
    shoot("upgrade-03-connected");

    // 5. Always-on VPN turned on in Preferences → General (its question answered with
    //    Enable): the always-on daemon takes it and puts its table in force; turned off again,
    //    the table goes.
    popover = soleWindow("", 5s);
    ASSERT_TRUE(openPreferences(popover, &preferences)) << failedAt("upgrade-open-preferences-again");
    std::this_thread::sleep_for(1s);
    frame = frameOf(preferences);
    ASSERT_TRUE(frame) << failedAt("upgrade-preferences-again");
    clickAt(frame->x + generalTabX, frame->y + toolbarY);
    std::this_thread::sleep_for(1s);
    const std::size_t failedBefore = count(logs(), didFail);
    for (const bool on : {true, false}) {
        const std::string step = on ? "upgrade-always-on" : "upgrade-always-off";
        const std::string& will = on ? willEnable : willDisable;
        const std::string text = logs();
        const std::size_t willBefore = count(text, will);
        const std::size_t setBefore = count(text, didSet);
        const auto shown = visibleWindows("^Velmora$");
        clickAt(frame->x + alwaysOnSwitchX, frame->y + alwaysOnSwitchY);
        if (on) {
            const std::string question = newWindow(shown, 10s);
            ASSERT_FALSE(question.empty()) << "the always-on switch asked nothing\n" << failedAt(step);
            auto asked = frameOf(question);
            ASSERT_TRUE(asked) << failedAt(step);
            std::this_thread::sleep_for(1s);
            shoot(step + "-question");
            clickAt(asked->x + asked->width / 2, asked->y + asked->height - enableButtonFromBottom);
        }
        const bool taken = waitFor(
            [&] {
                const std::string now = logs();
                return count(now, will) > willBefore && count(now, didSet) > setBefore &&
                       killSwitchTable().empty() != on;
            },
            30s);
        std::this_thread::sleep_for(1s);
        shoot(step);
        EXPECT_TRUE(taken) << "the kill switch was not turned " << (on ? "on" : "off") << " by the always-on daemon\n"
                           << "its table:\n" << killSwitchTable() << failedAt(step);
        if (!taken) break;
    }
    EXPECT_EQ(count(logs(), didFail), failedBefore) << "a daemon refused the kill switch's state\n"
                                                    << failedAt("upgrade-kill-switch");
    ASSERT_TRUE(closeWindow(preferences)) << failedAt("upgrade-close-preferences-again");

    // 6. Disconnected, and quit from the status menu: the same process all along.
    popover = popoverFromTheItem();
    ASSERT_FALSE(popover.empty()) << failedAt("upgrade-popover-again");
    ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Disconnected", 60s, "upgrade-disconnect"));
    int clicked = -1;
    auto menu = clickStatusMenu("Quit", &clicked);
    ASSERT_EQ(clicked, 0) << "status menu: no Quit entry\n" << menu << failedAt("upgrade-status-menu");
    auto code = velmora->waitFor(40s);
    ASSERT_TRUE(code) << "Quit: the program is still running after 40 s\n" << failedAt("upgrade-quit");
    EXPECT_EQ(*code, 0) << failedAt("upgrade-quit");
}

} // namespace
} // namespace velmora::scenario
