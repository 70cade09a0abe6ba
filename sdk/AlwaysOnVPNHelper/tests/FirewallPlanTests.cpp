/*
 * Checks the parts of the kill switch that turn input into text or a yes-or-no answer: address
 * parsing, the rule texts of a plan, the flow and plan comparisons, tunnel names and the status
 * dictionary. Most tests are tables whose rows run through the same calls, with the row's name or
 * input printed on failure. FirewallPlan::make is the way in for the firewall tests: it gives an
 * empty result when an address is refused, and otherwise a plan whose texts are searched or
 * compared with golden files. The address tests run their inputs through make as well, so the
 * parser and the plan have to agree on what is refused.
 */
#include "AlwaysOnVPNHelper/AllowedAddress.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/InterfaceNames.h"
#include "AlwaysOnVPNHelper/KillSwitchStatus.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace alwayson;

namespace {

// Binary mode keeps the bytes as they are, so a changed line ending also counts as a difference. A
// file that cannot be opened reads as an empty string and so shows up as a mismatch in
// compareGolden.
std::string readGolden(const std::string& name) {
    std::ifstream in(std::string(VELMORA_ALWAYSON_GOLDEN) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// VELMORA_UPDATE_GOLDEN=1 rewrites the files after a deliberate change of the rules.
void compareGolden(const std::string& name, const std::string& actual) {
    // Only the presence of the variable is tested, not its value. The temporary stream closes at
    // the end of its statement, so the comparison below already reads the new text.
    if (std::getenv("VELMORA_UPDATE_GOLDEN")) {
        std::ofstream(std::string(VELMORA_ALWAYSON_GOLDEN) + "/" + name, std::ios::binary) << actual;
    }
    EXPECT_EQ(readGolden(name), actual) << name;
}

// One plan and the stem of its two golden files: "tunnel-1" is compared with tunnel-1.pf.conf and
// tunnel-1.nft.
struct GoldenCase {
    std::string name;
    std::vector<std::string> ips;
    std::string interfaceName;
};

} // namespace

TEST(FirewallPlan, RulesFileAndTransactionMatchGoldenFiles) {
    // The number in a name is the count of addresses, and the word says whether the interface
    // counts as a tunnel: en0 and wlan0 do not, so they stand under "none" like the empty name. A
    // new row needs both of its golden files.
    const std::vector<GoldenCase> cases = {
        {"none-0", {}, ""},
        {"none-1", {"192.0.2.1"}, "en0"},
        {"none-2", {"192.0.2.1", "192.0.2.2"}, "wlan0"},
        {"tunnel-0", {}, "utun3"},
        {"tunnel-1", {"2001:db8::1"}, "tun0"},
        {"tunnel-2", {"192.0.2.1", "2001:db8::/48"}, "ferrowave0"},
    };
    for (const auto& c : cases) {
        auto plan = FirewallPlan::make(c.ips, c.interfaceName);
        // An ASSERT, not an EXPECT, because the lines below dereference the plan.
        ASSERT_TRUE(plan) << c.name;
        compareGolden(c.name + ".pf.conf", plan->rulesFile());
        compareGolden(c.name + ".nft", plan->nftTransaction());
    }
}

TEST(FirewallPlan, EmptyPlanCarriesTheTwoCommentsAndEmptyBraces) {
    // No address and no interface still make a valid plan, so the result is dereferenced at once.
    // The newline in front of each searched comment pins it to the start of a line.
    auto text = FirewallPlan::make({}, "")->rulesFile();
    EXPECT_NE(text.find("vpn_tunnels = \"{  }\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n# There are no ips to whitelist\n"), std::string::npos);
    EXPECT_NE(text.find("\n# There are no VPN interfaces to whitelist\n"), std::string::npos);
    EXPECT_EQ(text.front(), '\n');
}

TEST(FirewallPlan, EveryTunnelLinkIsPassedTheDefaultRouteInterfaceFirst) {
    struct Case {
        std::string primary;
        std::vector<std::string> links;
        std::vector<std::string> tunnels;
    };
    // In the second row utun3 holds the default route, so it moves to the front and is not
    // repeated although the links name it too. In the third row eth1 is no tunnel and "tun0 x" has
    // a space, which leaves ferrowave1 and tun0 in the order given.
    const std::vector<Case> cases = {
        {"eth0", {"tun0"}, {"tun0"}},
        {"utun3", {"tun0", "utun3"}, {"utun3", "tun0"}},
        {"eth0", {"ferrowave1", "eth1", "tun0", "tun0 x"}, {"ferrowave1", "tun0"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        auto plan = FirewallPlan::make({"192.0.2.1"}, c.primary, false, c.links);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->tunnelInterfaces(), c.tunnels) << c.primary;
    }
    // The links keep the order they came in; a sorted list would put ferrowave2 before tun0.
    auto nft = FirewallPlan::make({}, "eth0", false, {"tun0", "ferrowave2"})->nftTransaction();
    EXPECT_NE(nft.find("\"tun0\", \"ferrowave2\""), std::string::npos) << nft;
}

TEST(FirewallPlan, DnsDropComesBeforePrivateRangesAndAfterGatewaysAndTunnels) {
    auto nft = FirewallPlan::make({"192.0.2.1"}, "utun3")->nftTransaction();
    // The search starts at the output chain, so that a like rule in an earlier chain cannot be
    // found in its place.
    auto output = nft.substr(nft.find("chain output"));
    auto tunnels = output.find("oifname @tunnels accept");
    auto gateways = output.find("ip daddr @allowed4 accept");
    auto dns = output.find("th dport 53 drop");
    auto privates = output.find("ip daddr { 10.0.0.0/8");
    ASSERT_NE(dns, std::string::npos);
    EXPECT_LT(tunnels, gateways);
    EXPECT_LT(gateways, dns);
    EXPECT_LT(dns, privates);
}

TEST(FirewallPlan, RemovalCreatesThenDeletesSoAnAbsentTableIsNoError) {
    // In nft a bare table line adds the table if it is missing and leaves an existing one as it
    // is, so the delete that follows has something to delete in both cases.
    EXPECT_EQ(FirewallPlan::removalTransaction(),
              "table inet velmora_killswitch\ndelete table inet velmora_killswitch\n");
}

TEST(FirewallPlan, EqualAddressesAreListedOnceInTheTransaction) {
    auto nft = FirewallPlan::make({"192.0.2.1", "192.0.2.1", "192.0.2.0/24"}, "")->nftTransaction();
    EXPECT_NE(nft.find("elements = { 192.0.2.0/24, 192.0.2.1 }"), std::string::npos) << nft;
}

// Every text a caller could use to smuggle firewall syntax, a command or a second rule
// into the plan is refused as a whole.
TEST(FirewallPlan, HostileAddressesRefuseTheWholePlan) {
    const std::vector<std::string> hostile = {
        "1.1.1.1; rm -rf /", "$(id)", "`id`", "10.0.0.1\n", "10.0.0.1\nchain x {", "10.0.0.1 } chain x {",
        "\"10.0.0.1\"", "'10.0.0.1'", " 10.0.0.1", "10.0.0.1 ", "", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/08",
        "2001:db8::1/129", "fe80::1%eth0", "256.0.0.1", "10.0.0", "example.com", "10.0.0.1/8/8",
        std::string(100, '1'), std::string("10.0.0.1\0x", 10),
    };
    for (const auto& h : hostile) {
        EXPECT_FALSE(AllowedAddress::parse(h)) << h;
        // A valid address stands in front, so a plan that merely dropped the bad entry would fail
        // here.
        EXPECT_FALSE(FirewallPlan::make({"192.0.2.1", h}, "utun0")) << h;
    }
}

TEST(AllowedAddress, NetworksAreCanonical) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"192.0.2.1", "192.0.2.1"},         {"192.0.2.1/32", "192.0.2.1"},    {"10.1.2.3/8", "10.0.0.0/8"},
        {"10.0.0.0/8", "10.0.0.0/8"},       {"2001:DB8::1", "2001:db8::1"},   {"2001:db8::1/64", "2001:db8::/64"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    };
    for (const auto& [text, network] : cases) {
        auto a = AllowedAddress::parse(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(a->network(), network) << text;
        // text() gives back the spelling that was passed in, while network() gives the form used
        // to tell whether two entries are the same.
        EXPECT_EQ(a->text(), text);
    }
}

// A range that covers everything (or nearly) would switch the protection off while its
// status still says on.
TEST(AllowedAddress, RangesThatCoverEverythingAreRefused) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0.0.0.0/0", false},        {"128.0.0.0/1", false},         {"10.0.0.0/7", false},
        {"10.0.0.0/8", true},        {"::/0", false},                {"8000::/1", false},
        {"2000::/3", false},         {"2001::/15", false},           {"2001::/16", true},
        {"::ffff:0:0/96", false},    {"::ffff:0.0.0.0/96", false},   {"::ffff:10.0.0.0/103", false},
        {"::ffff:10.0.0.0/104", true}, {"::ffff:192.0.2.1", true},   {"::/16", true},
    };
    for (const auto& [text, accepted] : cases) {
        EXPECT_EQ(AllowedAddress::parse(text).has_value(), accepted) << text;
        EXPECT_EQ(FirewallPlan::make({"192.0.2.1", text}, "").has_value(), accepted) << text;
    }
}

// Which tracked flows the rules let go on when they are put in force; the rest are ended.
TEST(FirewallPlan, FlowsTheRulesAdmit) {
    auto plan = FirewallPlan::make({"198.51.100.1", "2001:db8::/48"}, "tun0");
    ASSERT_TRUE(plan);
    // Builds a flow from text. The destination decides the family for both ends, so the two must
    // be of the same kind. Port -1 stands for a protocol without ports, and toLocal marks a flow
    // that a peer opened towards this machine.
    auto flow = [](const std::string& from, const std::string& to, int protocol, int port, bool toLocal = false) {
        FirewallPlan::Flow f;
        bool v6 = to.find(':') != std::string::npos;
        f.family = v6 ? AllowedAddress::Family::ipv6 : AllowedAddress::Family::ipv4;
        ::inet_pton(v6 ? AF_INET6 : AF_INET, from.c_str(), f.source.data());
        ::inet_pton(v6 ? AF_INET6 : AF_INET, to.c_str(), f.destination.data());
        f.protocol = protocol;
        f.destinationPort = port;
        f.destinationIsLocal = toLocal;
        return f;
    };
    const int tcp = IPPROTO_TCP, udp = IPPROTO_UDP, icmp = IPPROTO_ICMP, icmp6 = IPPROTO_ICMPV6;
    const std::vector<std::tuple<std::string, FirewallPlan::Flow, bool>> cases = {
        {"to an allowed gateway", flow("203.0.113.2", "198.51.100.1", udp, 4500), true},
        {"ping to an allowed gateway", flow("203.0.113.2", "198.51.100.1", icmp, -1), false},
        {"to another address", flow("203.0.113.2", "203.0.113.1", tcp, 443), false},
        {"DNS to a private server", flow("10.0.0.2", "10.0.0.1", udp, 53), false},
        {"DNS to an allowed gateway", flow("10.0.0.2", "198.51.100.1", udp, 53), true},
        {"to a private address", flow("203.0.113.2", "192.168.1.1", tcp, 22), true},
        {"from our private address to the internet", flow("192.168.1.5", "203.0.113.1", tcp, 443), false},
        {"from a private peer to us", flow("192.168.1.9", "203.0.113.2", tcp, 22, true), true},
        {"from a public peer to us", flow("203.0.113.9", "203.0.113.2", tcp, 22, true), false},
        {"loopback", flow("127.0.0.1", "127.0.0.1", tcp, 631), true},
        {"DHCP", flow("0.0.0.0", "255.255.255.255", udp, 67), true},
        {"multicast", flow("203.0.113.2", "224.0.0.251", udp, 5353), true},
        {"to an allowed IPv6 network", flow("2001:db9::2", "2001:db8:0:1::1", tcp, 443), true},
        {"to another IPv6 address", flow("2001:db9::2", "2001:db9::1", tcp, 443), false},
        {"DHCPv6 to the servers' group", flow("fe80::2", "ff02::1:2", udp, 547), true},
        {"UDP 547 to any other address", flow("2001:db9::2", "2001:db9::1", udp, 547), false},
        {"DHCPv6 reply from a link-local server", flow("fe80::1", "fe80::2", udp, 546, true), true},
        {"port 546 from a global address", flow("2001:db9::1", "2001:db9::2", udp, 546, true), false},
        {"neighbour discovery", flow("fe80::2", "ff02::1:ff00:1", icmp6, -1), true},
    };
    for (const auto& [name, f, admitted] : cases) EXPECT_EQ(plan->admitsFlow(f), admitted) << name;
}

// Rules that only widen what the earlier ones let through leave no tracked flow to end.
TEST(FirewallPlan, WhetherNewRulesAdmitEverythingTheEarlierOnesDid) {
    using Ips = std::vector<std::string>;
    std::vector<std::string> many;
    for (int i = 1; i <= 100; ++i) many.push_back("198.51.100." + std::to_string(i));
    struct Case {
        std::string name;
        Ips earlier;
        std::string earlierTunnel;
        Ips later;
        std::string laterTunnel;
        bool widens;
    };
    const std::vector<Case> cases = {
        {"the same", {"192.0.2.1", "2001:db8::1"}, "tun0", {"2001:db8::1", "192.0.2.1"}, "tun0", true},
        {"an address added", {"192.0.2.1"}, "tun0", {"192.0.2.1", "192.0.2.9"}, "tun0", true},
        {"an address removed", {"192.0.2.1", "192.0.2.9"}, "tun0", {"192.0.2.1"}, "tun0", false},
        {"an address replaced", {"192.0.2.1"}, "tun0", {"192.0.2.2"}, "tun0", false},
        {"covered by a wider network", {"192.0.2.1", "192.0.2.7/32"}, "", {"192.0.2.0/24"}, "", true},
        {"a network cut down", {"192.0.2.0/24"}, "", {"192.0.2.0/25"}, "", false},
        {"the same network spelled otherwise", {"192.0.2.77/24", "2001:db8:0::/32"}, "", {"192.0.2.0/24", "2001:db8::/32"}, "", true},
        {"the other family", {"192.0.2.1"}, "", {"::ffff:192.0.2.1"}, "", false},
        {"the tunnel gone", {"192.0.2.1"}, "tun0", {"192.0.2.1"}, "en0", false},
        {"a tunnel came", {"192.0.2.1"}, "en0", {"192.0.2.1"}, "tun0", true},
        {"the tunnel renamed", {"192.0.2.1"}, "tun0", {"192.0.2.1"}, "tun1", false},
        {"many covered only by a wider network", many, "", {"198.51.100.0/24"}, "", false},
        {"many kept", many, "", many, "", true},
    };
    for (const auto& c : cases) {
        auto earlier = FirewallPlan::make(c.earlier, c.earlierTunnel);
        auto later = FirewallPlan::make(c.later, c.laterTunnel);
        ASSERT_TRUE(earlier && later) << c.name;
        // The direction matters: the later plan is asked about the earlier one. Swapped, "an
        // address added" would give false.
        EXPECT_EQ(later->admitsAllOf(*earlier), c.widens) << c.name;
    }
    // The third argument lets DNS through. These rules would admit more than the earlier ones, yet
    // a difference in that argument alone is enough for false.
    EXPECT_FALSE(FirewallPlan::make({"192.0.2.1"}, "tun0", true)->admitsAllOf(*FirewallPlan::make({"192.0.2.1"}, "tun0")))
        << "DNS let through is another rule set";
}

TEST(InterfaceNames, TunnelNamesByPrefixAndOnlyWhenQuotable) {
    // A name goes between quotes in the rules, so a quote, a space or a newline rules it out
    // whatever its prefix. The longest name accepted has 15 characters: tun012345678901 is 3 + 12
    // and passes, and one more digit is refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"utun2", true},   {"ppp0", true},    {"tun0", true},         {"tunnel0", true},   {"ipsec1", true},
        {"tap3", true},    {"ferrowave0", true}, {"en0", false},      {"bridge0", false},  {"awdl0", false},
        {"", false},       {"tun\"0", false}, {"tun0 accept", false}, {"tun0\n", false},   {"tun0123456789012", false},
        {"tun012345678901", true},
    };
    for (const auto& [name, tunnel] : cases) EXPECT_EQ(InterfaceNames::isTunnelInterfaceName(name), tunnel) << name;
}

TEST(KillSwitchStatus, ReadingDictionaries) {
    using J = nlohmann::json;
    // A number counts by its value, so 1.0 is on, while 1.5 and the string "1" are unknown. A
    // pause without a numeric timeLeft has 0 seconds left, timeLeft is ignored for other states,
    // and a value that is no object gives unknown instead of an exception.
    const std::vector<std::pair<J, KillSwitchStatus>> cases = {
        {J::object(), KillSwitchStatus::unknown()},
        {{{"status", 0}}, KillSwitchStatus::off()},
        {{{"status", 1}}, KillSwitchStatus::on()},
        {{{"status", 1.0}}, KillSwitchStatus::on()},
        {{{"status", 1.5}}, KillSwitchStatus::unknown()},
        {{{"status", 2}}, KillSwitchStatus::pause(0)},
        {{{"status", 2}, {"timeLeft", "ten"}}, KillSwitchStatus::pause(0)},
        {{{"status", 2}, {"timeLeft", 50}}, KillSwitchStatus::pause(50)},
        {{{"status", 3}}, KillSwitchStatus::unknown()},
        {{{"status", -1}}, KillSwitchStatus::unknown()},
        {{{"status", "1"}}, KillSwitchStatus::unknown()},
        {{{"status", 1}, {"timeLeft", 50.0}}, KillSwitchStatus::on()},
        {J::array(), KillSwitchStatus::unknown()},
    };
    for (const auto& [dictionary, status] : cases) EXPECT_EQ(KillSwitchStatus::fromDictionary(dictionary), status) << dictionary;
}

TEST(KillSwitchStatus, WritingAndText) {
    // Unknown has no status number of its own: it is written as an empty object, the same one that
    // is read back as unknown.
    EXPECT_EQ(KillSwitchStatus::unknown().dictionary(), nlohmann::json::object());
    EXPECT_EQ(KillSwitchStatus::pause(179.5).dictionary(), (nlohmann::json{{"status", 2}, {"timeLeft", 179.5}}));
    EXPECT_EQ(KillSwitchStatus::pause(179.5).description(), "PAUSE: 179.5");
    EXPECT_EQ(KillSwitchStatus::pause(180).description(), "PAUSE: 180.0");
    EXPECT_EQ(KillSwitchStatus::on().description(), "ON");
    EXPECT_EQ(KillSwitchStatus::off().description(), "OFF");
    EXPECT_EQ(KillSwitchStatus::unknown().description(), "UNKNOWN");
    // Each state has to survive being written and read. The seconds are compared as numbers here,
    // not through the description with its one decimal place.
    for (auto s : {KillSwitchStatus::on(), KillSwitchStatus::off(), KillSwitchStatus::unknown(), KillSwitchStatus::pause(0.1)})
        EXPECT_EQ(KillSwitchStatus::fromDictionary(s.dictionary()), s);
}
