#include "OpenVPNHelperDNSManagerSDK/DnsService.h"
#include "OpenVPNHelperDNSManagerSDK/NetworkStateFeeder.h"
#include "OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h"
#include "OpenVPNHelperDNSManagerSDK/ResolverBridge.h"

#include <platform/RunLoop.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dnsmanager;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string I = OpenVPNHelperDNSManager::toolIdentifier;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A /proc/net/route as the kernel writes it: a VPN's split routes, a higher-metric
// default route, and the default route that wins.
const char* kRouteTable =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "tun0\t00000080\t0100080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t000200C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "down0\t00000000\t01010101\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";

} // namespace

TEST(NetworkStateFeederTest, DefaultRouteIsTheUpRouteWithTheLowestMetric) {
    auto route = NetworkStateFeeder::defaultRoute(kRouteTable);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->interface, "eth0");
    EXPECT_EQ(route->router, "192.0.2.1");

    auto onLink = NetworkStateFeeder::defaultRoute(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
        "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n");
    ASSERT_TRUE(onLink);
    EXPECT_EQ(onLink->interface, "ppp0");
    EXPECT_EQ(onLink->router, std::nullopt);

    EXPECT_FALSE(NetworkStateFeeder::defaultRoute(""));
    EXPECT_FALSE(NetworkStateFeeder::defaultRoute("Iface\tDestination\nbroken line\neth0\tzz\tqq\t1\t0\t0\tx\t0\n"));
}

TEST(ResolverBridgeTest, ParsesTheResolverFile) {
    auto config = ResolverBridge::parseResolvConf("# comment\n"
                                                  "nameserver 192.0.2.53\n"
                                                  "nameserver fd00::53\n"
                                                  "nameserver not-an-address\n"
                                                  "; nameserver 10.0.0.1\n"
                                                  "search a.example b.example\n"
                                                  "domain corp.example\n"
                                                  "options edns0\n");
    EXPECT_EQ(config.servers, (std::vector<std::string>{"192.0.2.53", "fd00::53"}));
    EXPECT_EQ(config.searchDomains, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(config.domainName, "corp.example");
}

class ResolverBridgeFileTest : public testing::Test {
protected:
    testsupport::TempHome home;
    std::shared_ptr<platform::DynamicStore> store = platform::DynamicStore::create("tests");
    fs::path resolv = home.path() / "resolv.conf";
    ResolverBridge::Options options{resolv, home.path() / "state", ResolverBridge::Backend::resolvConf};
    const std::string original = "nameserver 192.0.2.53\nsearch corp.example\n";

    void SetUp() override { writeAll(resolv, original); }
};

TEST_F(ResolverBridgeFileTest, FollowsTheGlobalDnsKeyAsItChanges) {
    auto bridge = std::make_shared<ResolverBridge>(I, store, options);
    bridge->follow(platform::DispatchQueue::makeSerial("ResolverBridgeTests"));
    const auto expectedTunnelFile = ResolverBridge::renderResolvConf(I, {"10.8.0.1", "fd00::1"});

    // Another program's dictionary (no mark) leaves the resolver alone.
    store->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"198.51.100.1"}}});
    // The tunnel's dictionary: invalid entries never reach the file.
    store->setValue("State:/Network/Global/DNS",
                    json{{"ServerAddresses", {"10.8.0.1", "nameserver 6.6.6.6", "fd00::1"}}, {"MetaData", {{I, true}}}});
    ASSERT_TRUE(platform::RunLoop::runUntil([&] { return readAll(resolv) == expectedTunnelFile; }, std::chrono::seconds(10)));
    EXPECT_EQ(readAll(bridge->backupPath()), original);
    // While the tunnel's file is live, the resolver's own settings come from the backup.
    EXPECT_EQ(bridge->systemConfig().servers, std::vector<std::string>{"192.0.2.53"});

    store->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"192.0.2.53"}}});
    // The file comes back first, then the backup goes.
    ASSERT_TRUE(platform::RunLoop::runUntil([&] { return !fs::exists(bridge->backupPath()); }, std::chrono::seconds(10)));
    EXPECT_EQ(readAll(resolv), original);
    bridge->stopFollowing();
}

TEST_F(ResolverBridgeFileTest, ToolWithFeederAndBridgeRestoresTheOriginalAfterTwoSets) {
    const auto routes = home.path() / "route";
    writeAll(routes, kRouteTable);
    auto bridge = std::make_shared<ResolverBridge>(I, store, options);
    auto feeder = std::make_shared<NetworkStateFeeder>(I, store, bridge, routes);
    OpenVPNHelperDNSManager tool(DnsService(I, DnsManager(store)), feeder, bridge);

    tool.run({"tool", "set", "dns=10.8.0.1"}, {});
    EXPECT_EQ(readAll(resolv), ResolverBridge::renderResolvConf(I, {"10.8.0.1"}));
    const json own{{"ServerAddresses", {"192.0.2.53"}}, {"SearchDomains", {"corp.example"}}};
    EXPECT_EQ(store->copyValue("State:/Network/" + I + "/GlobalDNSBackup"), own);
    EXPECT_EQ(store->copyValue("State:/Network/Global/IPv4"),
              (json{{"PrimaryService", "eth0"}, {"PrimaryInterface", "eth0"}, {"Router", "192.0.2.1"}}));

    tool.run({"tool", "set", "dns=10.9.0.1"}, {});
    EXPECT_EQ(readAll(resolv), ResolverBridge::renderResolvConf(I, {"10.9.0.1"}));
    EXPECT_EQ(store->copyValue("State:/Network/" + I + "/GlobalDNSBackup"), own);

    tool.run({"tool", "restore"}, {});
    EXPECT_EQ(readAll(resolv), original);
    EXPECT_EQ(store->copyValue("State:/Network/Global/DNS"), own);

    // No default route: the stale primary service goes, and a set only changes the global entry.
    writeAll(routes, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n");
    tool.run({"tool", "set", "dns=10.8.0.1"}, {});
    EXPECT_EQ(store->copyValue("State:/Network/Global/IPv4"), std::nullopt);
    EXPECT_EQ(readAll(resolv), ResolverBridge::renderResolvConf(I, {"10.8.0.1"}));
}
