#include "AlwaysOnVPNHelper/AllowedAddress.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/InterfaceNames.h"
#include "AlwaysOnVPNHelper/KillSwitchStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace alwayson;

namespace {

std::string readGolden(const std::string& name) {
    std::ifstream in(std::string(VELMORA_ALWAYSON_GOLDEN) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// VELMORA_UPDATE_GOLDEN=1 rewrites the files after a deliberate change of the rules.
void compareGolden(const std::string& name, const std::string& actual) {
    if (std::getenv("VELMORA_UPDATE_GOLDEN")) {
        std::ofstream(std::string(VELMORA_ALWAYSON_GOLDEN) + "/" + name, std::ios::binary) << actual;
    }
    EXPECT_EQ(readGolden(name), actual) << name;
}

struct GoldenCase {
    std::string name;
    std::vector<std::string> ips;
    std::string interfaceName;
};

} // namespace

TEST(FirewallPlan, RulesFileAndTransactionMatchGoldenFiles) {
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
        ASSERT_TRUE(plan) << c.name;
        compareGolden(c.name + ".pf.conf", plan->rulesFile());
        compareGolden(c.name + ".nft", plan->nftTransaction());
    }
}

TEST(FirewallPlan, EmptyPlanCarriesTheTwoCommentsAndEmptyBraces) {
    auto text = FirewallPlan::make({}, "")->rulesFile();
    EXPECT_NE(text.find("vpn_tunnels = \"{  }\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n# There are no ips to whitelist\n"), std::string::npos);
    EXPECT_NE(text.find("\n# There are no VPN interfaces to whitelist\n"), std::string::npos);
    EXPECT_EQ(text.front(), '\n');
}

TEST(FirewallPlan, DnsDropComesBeforePrivateRangesAndAfterGatewaysAndTunnels) {
    auto nft = FirewallPlan::make({"192.0.2.1"}, "utun3")->nftTransaction();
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
        EXPECT_FALSE(FirewallPlan::make({"192.0.2.1", h}, "utun0")) << h;
    }
}

TEST(AllowedAddress, NetworksAreCanonical) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"192.0.2.1", "192.0.2.1"},         {"192.0.2.1/32", "192.0.2.1"},    {"10.1.2.3/8", "10.0.0.0/8"},
        {"0.0.0.0/0", "0.0.0.0/0"},         {"2001:DB8::1", "2001:db8::1"},   {"2001:db8::1/64", "2001:db8::/64"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    };
    for (const auto& [text, network] : cases) {
        auto a = AllowedAddress::parse(text);
        ASSERT_TRUE(a) << text;
        EXPECT_EQ(a->network(), network) << text;
        EXPECT_EQ(a->text(), text);
    }
}

TEST(InterfaceNames, TunnelNamesByPrefixAndOnlyWhenQuotable) {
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
    EXPECT_EQ(KillSwitchStatus::unknown().dictionary(), nlohmann::json::object());
    EXPECT_EQ(KillSwitchStatus::pause(179.5).dictionary(), (nlohmann::json{{"status", 2}, {"timeLeft", 179.5}}));
    EXPECT_EQ(KillSwitchStatus::pause(179.5).description(), "PAUSE: 179.5");
    EXPECT_EQ(KillSwitchStatus::pause(180).description(), "PAUSE: 180.0");
    EXPECT_EQ(KillSwitchStatus::on().description(), "ON");
    EXPECT_EQ(KillSwitchStatus::off().description(), "OFF");
    EXPECT_EQ(KillSwitchStatus::unknown().description(), "UNKNOWN");
    for (auto s : {KillSwitchStatus::on(), KillSwitchStatus::off(), KillSwitchStatus::unknown(), KillSwitchStatus::pause(0.1)})
        EXPECT_EQ(KillSwitchStatus::fromDictionary(s.dictionary()), s);
}
