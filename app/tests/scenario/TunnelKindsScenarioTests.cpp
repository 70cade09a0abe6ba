// One member's session of the installed program under Xvfb, connecting over each of the four
// tunnel kinds in turn: the member signs in, and for IKEv2, OpenVPN over UDP, OpenVPN over
// TCP and Ferrowave chooses the kind in Preferences → VPN protocol, connects to the lab's
// gateway, reaches the lab host through the tunnel (a ping and a TCP request), and
// disconnects. The lab's hosts answer through any tunnel, so an answer alone says nothing of
// the kind: the kind is read from what the program logs of the tunnel it starts, from the
// address the gateway's pool of that kind gave the member, from the OpenVPN client's own
// socket (UDP or TCP), and from the popover's status, whose tool tip names the protocol (in
// the screenshot). After each disconnection nothing of the tunnel is left: links, addresses,
// routes, rules and IPsec states are as they were before the first connection, but for the
// fresh charon the tunnel service starts for the next IKEv2 connect once one has ended with
// its tunnel, and the Ferrowave provider it keeps primed (wireguard-go's device, holding
// nothing) while the program is linked; neither shows a link that looks like a VPN's (their
// devices are down and under an idle name until a connect takes them). Screenshots of the
// connected popover, named after the kind ("connected-ikev2.png", …), and of each choice go
// to screenshots/scenario in the build tree.

#include "FirstRunScenario.h"

#include "testsupport/Command.h"
#include "testsupport/LocalLab.h"

#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using testsupport::Command;

namespace velmora::scenario {
namespace {

struct TunnelKind {
    const char* name;           // the screenshots' names
    const char* technology;     // the server list's name, which also gives the lab host's address
    const char* title;          // the protocol as the program names it (the preferences' row, the tool tip)
    const char* profile;        // the tunnel's profile, as the program's log names it
    const char* memberAddress;  // the start of the address the gateway's pool of this kind gives
    const char* transport;      // the OpenVPN client's socket ("udp", "tcp"); none for the others
    int row;                    // its row among the protocols in Preferences → VPN protocol
};

// Where things sit in the preferences window (740 × 560, the screen's middle), as its
// screenshot shows them: the tab "VPN protocol" in the toolbar, and the four protocols'
// rows below Automatic and the group's note, one under the other (the title of each row;
// a click anywhere in a row chooses it).
constexpr int vpnProtocolTabX = 242;
constexpr int toolbarY = 36;
constexpr int firstProtocolRow = 263;
constexpr int rowPitch = 58;
constexpr int rowTitleX = 80;

// The order a member meets them in the list is Ferrowave, IKEv2, OpenVPN (UDP), OpenVPN (TCP);
// Ferrowave, which the default settings pick, comes last here so that each connection changes
// the kind.
const TunnelKind tunnelKinds[] = {
    {"ikev2", "ikev2_ipsec", "IKEv2", "Velmora IKEv2", "10.6.0.", "", 1},
    {"openvpn-udp", "openvpn_udp", "OpenVPN (UDP)", "Velmora OpenVPN", "10.6.20.", "udp", 2},
    {"openvpn-tcp", "openvpn_tcp", "OpenVPN (TCP)", "Velmora OpenVPN", "10.6.21.", "tcp", 3},
    {"ferrowave", "ferrowave", "Ferrowave", "Velmora Ferrowave", "10.6.12.2", "", 0},
};

class TunnelKindsScenarioTest : public FirstRunScenario {
protected:
    // `ip` in the session's namespace, where the daemons make the tunnels: its own lines,
    // without its complaints about other tests' namespaces ("Error: Peer netns reference is
    // invalid." for a link whose peer's namespace went meanwhile).
    std::string ip(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"/usr/sbin/ip", "netns", "exec", network->name(), "/usr/sbin/ip"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::istringstream lines(Command::run(command).output);
        std::string line, text;
        while (std::getline(lines, line)) {
            if (line.rfind("Error:", 0) == 0 || line.rfind("Warning:", 0) == 0) continue;
            text += line + "\n";
        }
        return text;
    }
    std::string inNamespace(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"/usr/sbin/ip", "netns", "exec", network->name()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Command::run(command).output;
    }

    // What a tunnel adds to the namespace and must take away again: its links, the
    // addresses on them, routes of every table, policy rules and IPsec states and policies.
    // Counters and timers are left out; each line is what it names.
    std::set<std::string> networkState() const {
        std::set<std::string> state;
        auto addLines = [&](const std::string& kind, const std::string& text) {
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                if (!line.empty()) state.insert(kind + ": " + line);
            }
        };
        // "2: xvfb0@xvfb1: <…>" → "xvfb0@xvfb1"
        std::istringstream links(ip({"-o", "link", "show"}));
        std::string line;
        while (std::getline(links, line)) {
            std::istringstream words(line);
            std::string number, name;
            if (words >> number >> name) state.insert("link: " + name);
        }
        // "2: xvfb0    inet 198.18.99.2/24 …" → "xvfb0 inet 198.18.99.2/24"
        std::istringstream addresses(ip({"-o", "address", "show"}));
        while (std::getline(addresses, line)) {
            std::istringstream words(line);
            std::string number, name, family, address;
            if (words >> number >> name >> family >> address) state.insert("address: " + name + " " + family + " " + address);
        }
        addLines("route", ip({"-4", "route", "show", "table", "all"}));
        addLines("route6", ip({"-6", "route", "show", "table", "all"}));
        addLines("rule", ip({"-4", "rule", "show"}));
        addLines("rule6", ip({"-6", "rule", "show"}));
        // The selectors and the endpoints of each IPsec state and policy, not their counters.
        std::istringstream xfrm(ip({"-o", "xfrm", "state"}) + ip({"-o", "xfrm", "policy"}));
        while (std::getline(xfrm, line)) {
            if (line.empty()) continue;
            state.insert("xfrm: " + std::regex_replace(line, std::regex(R"((lifetime|anti-replay|current|stats).*)"), ""));
        }
        return state;
    }
    // What the charon started ahead of the next IKEv2 connect holds while the program runs:
    // the rule that sends lookups to its route table, which holds no route while no tunnel is
    // up (a route left there would show among the routes), and, with userspace ESP as here,
    // its tunnel device set aside: down, with no address, under an idle name
    // ("velmora-idle<index>"), so that nothing looks like a VPN link while nothing is
    // connected. No ipsec device, address, route or IPsec state of a tunnel is let through.
    static bool charonAhead(const std::string& line) {
        static const std::regex ahead(R"((link: velmora-idle\d+:?|rule6?: 220:\s+from all lookup 2207))");
        return std::regex_match(line, ahead);
    }
    // What the Ferrowave provider kept primed for the next connect holds while the program
    // runs: wireguard-go's device of its slot, set aside likewise (down, no address, an idle
    // name). No ferrowave device, address, route or rule of a tunnel is let through.
    static bool providerAhead(const std::string& line) {
        static const std::regex ahead(R"(link: velmora-idle\d+:?)");
        return std::regex_match(line, ahead);
    }
    // What a tunnel left behind: every line that came or went (but a charon or a provider
    // kept ahead, which may have been up or not at either look).
    static std::string difference(const std::set<std::string>& before, const std::set<std::string>& after) {
        std::string text;
        for (const auto& line : after) {
            if (!before.count(line) && !charonAhead(line) && !providerAhead(line)) text += "  added   " + line + "\n";
        }
        for (const auto& line : before) {
            if (!after.count(line) && !charonAhead(line) && !providerAhead(line)) text += "  removed " + line + "\n";
        }
        return text;
    }

    // The member's address inside the tunnel: an IPv4 address of the namespace that starts
    // as the kind's pool does ("" when there is none).
    std::string memberAddress(const TunnelKind& kind) const {
        std::istringstream addresses(ip({"-o", "-4", "address", "show"}));
        std::string line;
        while (std::getline(addresses, line)) {
            std::istringstream words(line);
            std::string number, name, family, address;
            if (!(words >> number >> name >> family >> address)) continue;
            address = address.substr(0, address.find('/'));
            if (address.rfind(kind.memberAddress, 0) == 0) return address;
        }
        return "";
    }

    // Why the tunnel that is up is not of this kind; empty when everything says it is.
    std::string notOfKind(const TunnelKind& kind, std::size_t connectedBefore) const {
        std::string why;
        const std::string connected = std::string("[VPN] Status of '") + kind.profile + "' did change to: Connected";
        if (count(logs(), connected) <= connectedBefore) why += "the log has no \"" + connected + "\" for this connection\n";
        // Only this kind's tunnel is up: another one would carry the traffic as well.
        for (const auto& other : tunnelKinds) {
            if (&other == &kind) continue;
            const auto stray = memberAddress(other);
            if (!stray.empty()) why += std::string("an address of the ") + other.title + " pool is up too: " + stray + "\n";
        }
        const auto address = memberAddress(kind);
        if (address.empty()) {
            why += std::string("no address from the ") + kind.title + " pool (" + kind.memberAddress + "…):\n" +
                   ip({"-o", "-4", "address", "show"});
        } else {
            // The member's packets to the lab host leave from the member's tunnel address. The
            // lookup is the member's: a Ferrowave tunnel takes its member's traffic alone, and
            // root's (this test's) keeps its way outside.
            const auto route = ip({"route", "get", testsupport::LocalLab::labHostAddress(kind.technology), "uid",
                                   std::to_string(memberUid)});
            if (route.find("src " + address) == std::string::npos) {
                why += "the lab host is not reached from the tunnel's address " + address + ": " + route;
            }
        }
        // OpenVPN's client socket: a UDP socket for UDP, a connected TCP socket for TCP, and
        // none while another kind is up.
        const std::string transport = kind.transport;
        const auto udp = inNamespace({"/usr/bin/ss", "-H", "-u", "-a", "-n", "-p"});
        const auto tcp = inNamespace({"/usr/bin/ss", "-H", "-t", "-n", "-p"});
        const bool overUdp = udp.find("\"openvpn\"") != std::string::npos;
        const bool overTcp = tcp.find("\"openvpn\"") != std::string::npos;
        if ((transport == "udp") != overUdp || (transport == "tcp") != overTcp) {
            why += "the OpenVPN client's sockets are not " + (transport.empty() ? std::string("gone") : transport + " alone") +
                   ":\nudp:\n" + udp + "tcp:\n" + tcp;
        }
        return why;
    }

    // The window's pixels in the rectangle (raw RGB): what a look at that part shows.
    std::string pixels(const std::string& window, int x, int y, int width, int height) const {
        const auto file = home.path() / "pixels.rgb";
        Command::run({"/usr/bin/timeout", "20", "/usr/bin/import", "-display", display, "-window", window, "-crop",
                      std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y),
                      "-depth", "8", "rgb:" + file.string()});
        auto text = Command::readFile(file);
        std::filesystem::remove(file);
        return text;
    }
};

TEST_F(TunnelKindsScenarioTest, ConnectsOverEachTunnelKindChosenInThePreferences) {
    const auto started = std::chrono::steady_clock::now();
    const std::string organization = printed("Organization:");
    const std::string email = printed("E-mail:");
    const std::string password = printed("Password:");
    ASSERT_FALSE(email.empty() || password.empty()) << serviceOutput();

    velmora = startInstalledVelmora("velmora.out");

    // Signed in as a new member does: organization, e-mail and password, both onboarding
    // screens.
    std::string popover;
    ASSERT_TRUE(signInAsNewMember(organization, email, password, "", &popover));

    // The gateway list in the popover.
    std::optional<Geometry> shown;
    ASSERT_TRUE(waitForGatewayList(120s)) << failedAt("gateway-list");
    std::this_thread::sleep_for(1s);

    // Nothing of a tunnel is up yet: what every disconnection must come back to.
    const auto before = networkState();
    for (const auto& kind : tunnelKinds) {
        SCOPED_TRACE(kind.title);
        const std::string name = kind.name;
        const auto kindStarted = std::chrono::steady_clock::now();

        // Preferences → VPN protocol: the kind's row. Nothing is connected, so the choice is
        // kept at once, without the question "Change the VPN protocol?".
        popover = soleWindow("", 5s);
        ASSERT_FALSE(popover.empty()) << failedAt(name + "-popover");
        std::string preferences;
        ASSERT_TRUE(openPreferences(popover, &preferences)) << "the gear menu did not open the preferences\n"
                                                            << failedAt(name + "-open-preferences");
        std::this_thread::sleep_for(1s);
        auto frame = frameOf(preferences);
        ASSERT_TRUE(frame) << failedAt(name + "-preferences");
        clickAt(frame->x + vpnProtocolTabX, frame->y + toolbarY);
        std::this_thread::sleep_for(1s);
        // The row turns on: its look changes (the pointer rests on it before, so a hover
        // alone changes nothing between the two looks).
        const int rowY = firstProtocolRow + rowPitch * kind.row;
        xdotool({"mousemove", "--sync", std::to_string(frame->x + rowTitleX), std::to_string(frame->y + rowY)});
        std::this_thread::sleep_for(500ms);
        const auto unchosen = pixels(preferences, 16, rowY - 16, 320, 32);
        // (A move with --sync to where the pointer already is waits for a motion that never comes.)
        xdotool({"click", "1"});
        std::this_thread::sleep_for(1s);
        shoot("kinds-" + name + "-chosen");
        ASSERT_NE(pixels(preferences, 16, rowY - 16, 320, 32), unchosen)
            << "the click did not choose " << kind.title << " (see kinds-" << name << "-chosen.png: the row may have moved)\n"
            << failedAt(name + "-choice");
        // While the preferences are open a click on the status item brings them forward
        // instead of the popover: they are closed, as with their close button.
        ASSERT_TRUE(closeWindow(preferences)) << "the preferences stayed open\n" << failedAt(name + "-close-preferences");

        // The popover from the status item; a click on the lab's gateway connects.
        ASSERT_EQ(activateItem(), 0) << failedAt(name + "-status-item");
        popover = soleWindow("", 15s);
        ASSERT_FALSE(popover.empty()) << "the status item did not open the popover\n" << failedAt(name + "-popover-again");
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(frameOf(popover)) << failedAt(name + "-popover-again");
        const auto kindBefore = count(logs(), std::string("[VPN] Status of '") + kind.profile + "' did change to: Connected");
        ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Connected", 90s, name + "-connect"));
        std::this_thread::sleep_for(2s);

        // The tunnel is of the kind chosen, and the lab host answers through it.
        EXPECT_EQ(notOfKind(kind, kindBefore), "") << failedAt(name + "-kind");
        EXPECT_EQ(reachAsMember(testsupport::LocalLab::labHostAddress(kind.technology)), "")
            << failedAt(name + "-request-through-tunnel");
        // A name lookup of the member's crosses the tunnel too, also under the kill switch's
        // rules.
        EXPECT_EQ(lookUpThroughTheTunnelAsMember(), "") << failedAt(name + "-lookup-through-tunnel");

        // The connected popover, the pointer on its status, whose tool tip names the protocol.
        shown = soleFrame();
        ASSERT_TRUE(shown) << failedAt(name + "-connected");
        xdotool({"mousemove", "--sync", std::to_string(shown->x + 60), std::to_string(shown->y + 21)});
        std::this_thread::sleep_for(2s);
        shoot("connected-" + name);

        // Disconnect with the same row; nothing of the tunnel stays.
        ASSERT_TRUE(clickGatewayRowUntil("[AppStateManager] Disconnected", 60s, name + "-disconnect"));
        std::string left;
        waitFor([&] { return (left = difference(before, networkState())).empty(); }, 15s);
        EXPECT_EQ(left, "") << "the " << kind.title << " tunnel left this behind";
        EXPECT_FALSE(reachAsMember(testsupport::LocalLab::labHostAddress(kind.technology)).empty())
            << "the lab host still answers after the disconnection";
        shoot("kinds-" + name + "-disconnected");
        RecordProperty("seconds-" + name, std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                              std::chrono::steady_clock::now() - kindStarted)
                                                              .count()));
    }
    RecordProperty("seconds", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()));
}

} // namespace
} // namespace velmora::scenario
