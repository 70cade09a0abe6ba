// A new member's first run of the installed program, from the welcome screen to Quit, under
// Xvfb: organization, e-mail sign-in, every onboarding screen, the main screen, a connection
// to velmora-local's lab, a request and a name lookup through the tunnel to the lab behind the
// gateway, the disconnection, a connect with the daemon that carried the tunnel stopped and
// then back, and Quit from the popover's gear menu; then a second start of the signed-in
// program with OpenVPN chosen and its helper stopped, and Quit from the status menu; then a
// start in a session that lacks the group velmora, and Quit. Each step leaves a screenshot of the
// whole screen in screenshots/scenario of the build tree, named after the step; a step that
// fails says which it was.

#include "FirstRunScenario.h"

#include "testsupport/LocalLab.h"

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace velmora::scenario {
namespace {

class FirstRunScenarioTest : public FirstRunScenario {
protected:
    // The popover's gear (the action bar's right-hand button, in its last 32 points) opens
    // its menu; Quit is the menu's last item.
    void quitFromTheGearMenu(const std::string& popover, const std::string& step) {
        auto frame = frameOf(popover);
        ASSERT_TRUE(frame) << step << ": the popover has no geometry";
        const std::size_t before = visibleWindowCount();
        clickAt(frame->x + frame->width - 22, frame->y + frame->height - 15);
        ASSERT_TRUE(waitFor([&] { return visibleWindowCount() > before; }, 10s))
            << step << ": the gear did not open its menu\n" << failedAt(step);
        shoot(step);
        xdotool({"key", "Up", "Return"});
    }
};

TEST_F(FirstRunScenarioTest, WelcomeToConnectedAndBackThenQuitFromEachMenu) {
    const std::string organization = printed("Organization:");
    const std::string email = printed("E-mail:");
    const std::string password = printed("Password:");
    ASSERT_FALSE(email.empty() || password.empty()) << serviceOutput();

    velmora = startInstalledVelmora("velmora.out");

    // 1. The welcome screen, in the onboarding window.
    const std::string window = soleWindow("", 90s);
    ASSERT_FALSE(window.empty()) << "welcome: no onboarding window\n" << failedAt("welcome");
    std::this_thread::sleep_for(1s);
    shoot("01-welcome");

    // 2. The organization identifier leads to the choice of sign-in (velmora-local offers
    //    e-mail and Google); "Sign in with e-mail", the first button, 203 points below the
    //    window's top, opens the e-mail screen, whose e-mail field has the keyboard.
    typeInto(window, organization);
    pressKeys(window, {"Return"});
    std::this_thread::sleep_for(4s);
    shoot("02-sign-in-methods");
    auto welcome = frameOf(window);
    ASSERT_TRUE(welcome) << "sign-in methods: the onboarding window went\n" << failedAt("sign-in-methods");
    clickAt(welcome->x + welcome->width / 2, welcome->y + 203);
    std::this_thread::sleep_for(2s);
    shoot("03-email-sign-in");
    typeInto(window, email);
    pressKeys(window, {"Tab"});
    typeInto(window, password);
    pressKeys(window, {"Return"});

    // 3. Signed in: the window shows the VPN-profile screen, still the only Velmora window on
    //    the screen and still the onboarding window's one width, 770 (the onboarding window
    //    may come back as a new native window when its level changes).
    ASSERT_TRUE(waitFor([&] { return logged("[NavigationWindow] Shows the vpnProfile screen") && soleWidth() == 770; }, 60s))
        << "the VPN-profile screen did not come as the only window (it is " << soleWidth() << " wide)\n"
        << failedAt("e-mail-sign-in");
    std::string onboarding = soleWindow("", 5s);
    std::this_thread::sleep_for(1s);
    shoot("04-onboarding-vpn-profile");
    pressKeys(onboarding, {"Return"});

    // 4. The tunnel service keeps the profile; the tunnel-service screen follows in the same
    //    window, full height.
    ASSERT_TRUE(waitFor([&] { return logged("[ConnectionHelper] Is going to create VPN profile"); }, 30s))
        << "VPN profile: Got it did not start the profile\n" << failedAt("vpn-profile");
    std::this_thread::sleep_for(3s);
    shoot("05-onboarding-tunnel-service");
    EXPECT_FALSE(logged("Did fail to create VPN profile")) << "VPN profile: the tunnel service refused it\n"
                                                           << failedAt("vpn-profile");
    ASSERT_EQ(visibleWindows("^Velmora$").size(), 1u)
        << "tunnel-service screen: not the one onboarding window\n" << failedAt("tunnel-service");
    onboarding = soleWindow("", 5s);
    auto frame = frameOf(onboarding);
    ASSERT_TRUE(frame) << "tunnel-service screen: the onboarding window went\n" << failedAt("tunnel-service");
    EXPECT_GT(frame->height, 200) << "tunnel-service screen: an empty strip, not the screen's content";
    EXPECT_EQ(velmora->output().find("Cannot set parent"), std::string::npos) << velmora->output();
    pressKeys(onboarding, {"Return"});

    // 5. The main screen: the onboarding window goes and the popover comes.
    const std::string popover = soleWindow(onboarding, 30s);
    ASSERT_FALSE(popover.empty()) << "main screen: no popover after onboarding\n" << failedAt("main-screen");
    ASSERT_TRUE(waitFor([&] { return logged("[Main] Loaded main app controller"); }, 20s)) << failedAt("main-screen");
    std::this_thread::sleep_for(3s);
    shoot("06-main-screen");

    // 6. Connect: once the gateway list replaces "Loading gateways…", a click on that gateway
    //    ("Demo lab", the list's first row, about 103 points below the popover's top) connects.
    ASSERT_TRUE(waitForGatewayList(120s))
        << "main screen: the gateway list did not come within 120 s\n" << failedAt("gateway-list");
    std::this_thread::sleep_for(1s);
    auto shown = soleFrame();
    ASSERT_TRUE(shown) << failedAt("gateway-list");
    shoot("07-gateway-list");
    ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Connected", 90s, "connect"));
    std::this_thread::sleep_for(3s);
    shoot("08-connected");

    // 7. A request through the tunnel: the lab host behind the gateway answers only there.
    std::string through;
    std::string missing;
    for (const char* technology : {"ikev2_ipsec", "openvpn_udp", "openvpn_tcp", "ferrowave"}) {
        const auto address = testsupport::LocalLab::labHostAddress(technology);
        auto why = reachAsMember(address);
        if (why.empty()) {
            through = technology;
            break;
        }
        missing += why;
    }
    // Which tunnel the default settings chose, in the test's report.
    RecordProperty("tunnel", through);
    EXPECT_FALSE(through.empty()) << "request through the tunnel: the lab host did not answer\n"
                                  << missing << failedAt("request-through-tunnel");
    // 7b. A name lookup of the member's is answered through the tunnel, also under the kill
    //     switch's rules.
    if (!through.empty()) {
        EXPECT_EQ(lookUpThroughTheTunnelAsMember(), "") << failedAt("lookup-through-tunnel");
    }

    // 8. Disconnect: the same row again.
    ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Disconnected", 60s, "disconnect"));
    std::this_thread::sleep_for(2s);
    shoot("09-disconnected");
    if (!through.empty()) {
        EXPECT_FALSE(reachAsMember(testsupport::LocalLab::labHostAddress(through)).empty())
            << "disconnect: the lab host still answers";
    }

    // 8b. The root daemon that carried the tunnel goes away (stopped, or never started after
    //     an update): a connect ends at once with that reason, shows disconnected and stays
    //     so, with no attempt after it; and the main list tells the member which service is
    //     off and how it is started, in a warning row above the gateways (the popover, as
    //     tall as what it shows, grows by the row).
    ASSERT_FALSE(through.empty()) << "the daemon steps need a tunnel that carried traffic";
    const bool openVPN = through.rfind("openvpn", 0) == 0;
    const std::string carrier = openVPN ? "com.quillon.macos.crewvane.helper" : "com.quillon.macos.crewvane.tunnels";
    const std::string reason = std::string("[VPN][VPNConnector] Did fail with error: ") +
                               (openVPN ? "helperIsNotAvailable" : "tunnelServiceIsNotAvailable");
    // What the program logs as it learns that the tunnel service is off.
    const std::string serviceOff = "[SystemExtensionMonitor] Status changed to: DEACTIVATED";
    stopDaemon(carrier);
    const std::size_t connectedBeforeGone = count(logs(), "[AppStateManager] Connected");
    const std::size_t reconnectsBefore = count(logs(), "[ConnectionHelper] Unexpected disconnection occured");
    const std::size_t offBefore = count(logs(), serviceOff);
    shown = soleFrame();
    ASSERT_TRUE(shown) << failedAt("daemon-gone");
    clickAt(shown->x + 80, shown->y + 103);
    ASSERT_TRUE(waitFor([&] { return count(logs(), reason) == 1; }, 60s))
        << "daemon gone: the connect did not end with \"" << reason << "\"\n" << failedAt("daemon-gone");
    // Long enough for the connector's first pause and a few of the old loop's rounds.
    std::this_thread::sleep_for(10s);
    shoot("09b-daemon-gone");
    const std::string gone = logs();
    EXPECT_EQ(count(gone, reason), 1u) << failedAt("daemon-gone");
    EXPECT_EQ(count(gone, "[AppStateManager] Connected"), connectedBeforeGone) << failedAt("daemon-gone");
    EXPECT_EQ(count(gone, "[ConnectionHelper] Unexpected disconnection occured"), reconnectsBefore)
        << "daemon gone: the failed connect was taken for a dropped tunnel\n" << failedAt("daemon-gone");
    EXPECT_TRUE(gone.rfind("[AppStateManager] Disconnected") > gone.rfind("[AppStateManager] Connecting"))
        << "daemon gone: the program does not show disconnected\n" << failedAt("daemon-gone");
    if (!openVPN) {
        EXPECT_GT(count(gone, serviceOff), offBefore) << "daemon gone: the program did not learn that the tunnel service is off\n"
                                                      << failedAt("daemon-gone");
    }
    const auto warned = soleFrame();
    ASSERT_TRUE(warned) << failedAt("daemon-gone");
    EXPECT_GT(warned->height, shown->height) << "daemon gone: no warning row above the gateways\n" << failedAt("daemon-gone");

    // 8c. The daemon is back: the tunnel service's warning goes at the program's next look
    //     (every 10 s while the service is off); the helper's stays until a tunnel comes up,
    //     the gateway row below it. The next click on the gateway connects, the lab host
    //     answers, and a click disconnects.
    ASSERT_NO_FATAL_FAILURE(startDaemon(carrier));
    if (!openVPN) {
        EXPECT_TRUE(waitFor([&] { auto now = soleFrame(); return now && now->height == shown->height; }, 40s))
            << "daemon back: the tunnel service's warning stayed\n" << failedAt("daemon-back");
    }
    const auto back = soleFrame();
    ASSERT_TRUE(back) << failedAt("daemon-back");
    ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Connected", 90s, "daemon-back", std::max(0, back->height - shown->height)));
    std::string unanswered;
    waitFor([&] { return (unanswered = reachAsMember(testsupport::LocalLab::labHostAddress(through))).empty(); }, 30s);
    EXPECT_TRUE(unanswered.empty()) << "daemon back: the lab host did not answer through the tunnel\n"
                                    << unanswered << failedAt("daemon-back");
    ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Disconnected", 60s, "daemon-back"));
    std::this_thread::sleep_for(2s);
    shoot("09c-daemon-back");

    // 9. Quit from the popover's gear menu: the program ends with 0.
    quitFromTheGearMenu(soleWindow("", 5s), "10-gear-menu");
    auto code = velmora->waitFor(40s);
    ASSERT_TRUE(code) << "gear menu Quit: the program is still running after 40 s\n" << failedAt("gear-menu-quit");
    EXPECT_EQ(*code, 0) << failedAt("gear-menu-quit");

    // 10. Started again, signed in, with OpenVPN chosen in the stored settings and its helper
    //     stopped: a connect tries to start the helper as the daemon installer does; where
    //     it cannot (no service manager runs here, and the program is not root) the connect
    //     ends with that reason and the main list's warning says how an administrator
    //     starts the helper. Then the helper is back, and Quit from the status menu, as a
    //     tray host sends it.
    const std::string helper = "com.quillon.macos.crewvane.helper";
    const std::string helperGone = "[VPN][VPNConnector] Did fail with error: helperIsNotAvailable";
    const std::string helperStart = "Installing Helper service";
    ASSERT_EQ(preferTechnology("openvpn_udp"), "") << failedAt("prefer-openvpn");
    stopDaemon(helper);
    const std::size_t helperGoneBefore = count(logs(), helperGone);
    const std::size_t helperStartsBefore = count(logs(), helperStart);
    const std::size_t loadedBefore = count(logs(), "[Main] Loaded main app controller");
    const std::size_t launchedBefore = launches();
    velmora = startInstalledVelmora("velmora-second.out");
    ASSERT_TRUE(waitFor([&] { return launches() > launchedBefore; }, 90s)) << "second start: not launched\n" << failedAt("second-start");
    // A signed-in member's popover opens by itself after the launch.
    ASSERT_TRUE(waitFor([&] { return count(logs(), "[Main] Loaded main app controller") > loadedBefore; }, 30s))
        << "second start: no main screen\n" << failedAt("second-start");
    ASSERT_FALSE(soleWindow("", 30s).empty()) << "second start: no popover\n" << failedAt("second-start");
    ASSERT_TRUE(waitForGatewayList(120s)) << "second start: no gateway list\n" << failedAt("second-start");
    shoot("11-second-start");
    const auto listed = soleFrame();
    ASSERT_TRUE(listed) << failedAt("helper-gone");
    clickAt(listed->x + 80, listed->y + 103);
    ASSERT_TRUE(waitFor([&] { return count(logs(), helperGone) > helperGoneBefore; }, 60s))
        << "helper gone: the connect did not end with \"" << helperGone << "\"\n" << failedAt("helper-gone");
    EXPECT_GT(count(logs(), helperStart), helperStartsBefore) << "helper gone: the program did not try to start the helper\n"
                                                               << failedAt("helper-gone");
    EXPECT_TRUE(waitFor([&] { auto now = soleFrame(); return now && now->height > listed->height; }, 20s))
        << "helper gone: no warning row above the gateways\n" << failedAt("helper-gone");
    std::this_thread::sleep_for(1s);
    shoot("11b-helper-gone");
    ASSERT_NO_FATAL_FAILURE(startDaemon(helper));
    int clicked = -1;
    auto menu = clickStatusMenu("Quit", &clicked);
    ASSERT_EQ(clicked, 0) << "status menu: no Quit entry\n" << menu << failedAt("status-menu");
    code = velmora->waitFor(40s);
    ASSERT_TRUE(code) << "status menu Quit: the program is still running after 40 s\n" << failedAt("status-menu-quit");
    EXPECT_EQ(*code, 0) << failedAt("status-menu-quit");

    // 11. Started in a session that lacks the group velmora (begun before the member joined
    //     it): the daemons' sockets refuse it. The banner tells the member to log out and in
    //     again instead of checking always-on for ever, and the program goes on without the
    //     daemons: the gateway list comes, and Quit ends it with 0.
    const std::string notPermitted = "This session may not reach the helper";
    const std::size_t notPermittedBefore = count(logs(), notPermitted);
    const std::size_t launchedBeforeThird = launches();
    const std::size_t loadedBeforeThird = count(logs(), "[Main] Loaded main app controller");
    velmora = startInstalledVelmora("velmora-without-group.out", false);
    ASSERT_TRUE(waitFor([&] { return launches() > launchedBeforeThird; }, 90s))
        << "without the group: not launched\n" << failedAt("without-group");
    ASSERT_TRUE(waitFor([&] { return count(logs(), "[Main] Loaded main app controller") > loadedBeforeThird; }, 30s))
        << "without the group: no main screen\n" << failedAt("without-group");
    EXPECT_TRUE(waitFor([&] { return count(logs(), notPermitted) > notPermittedBefore; }, 30s))
        << "without the group: the program did not learn that this session may not reach the daemons\n"
        << failedAt("without-group");
    ASSERT_FALSE(soleWindow("", 30s).empty()) << "without the group: no popover\n" << failedAt("without-group");
    EXPECT_TRUE(waitForGatewayList(120s)) << "without the group: no gateway list\n" << failedAt("without-group");
    std::this_thread::sleep_for(1s);
    shoot("12-without-group");
    clicked = -1;
    menu = clickStatusMenu("Quit", &clicked);
    ASSERT_EQ(clicked, 0) << "without the group: no Quit entry\n" << menu << failedAt("without-group-quit");
    code = velmora->waitFor(40s);
    ASSERT_TRUE(code) << "without the group: the program is still running 40 s after Quit\n" << failedAt("without-group-quit");
    EXPECT_EQ(*code, 0) << failedAt("without-group-quit");
}

} // namespace
} // namespace velmora::scenario
