#include "OpenVPNHelperDNSManagerSDK/DnsService.h"
#include "testsupport/MainQueueWait.h"
#include "OpenVPNHelperDNSManagerSDK/NetworkStateFeeder.h"
#include "OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h"
#include "OpenVPNHelperDNSManagerSDK/ResolverBridge.h"

#include <platform/network/NetworkStateFeeder.h>
#include <platform/concurrency/RunLoop.h>
#include <testsupport/ResolvedStandIn.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>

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

// One reading of the kernel: eth0 (192.0.2.10, default route via 192.0.2.1, metric 100) and
// a second default route with a higher metric through wlan0.
platform::NetworkSnapshot routedSnapshot() {
    platform::NetworkSnapshot snapshot;
    snapshot.links = {{1, "lo", 772, true, true}, {2, "eth0", 1, true, true}, {3, "wlan0", 1, true, true}};
    snapshot.addresses = {{2, AF_INET, true, "192.0.2.10"}};
    snapshot.routes = {{3, AF_INET, 600, std::string("198.51.100.1")}, {2, AF_INET, 100, std::string("192.0.2.1")}};
    return snapshot;
}

} // namespace

TEST(NetworkStateFeederTest, PrimaryServiceIsTheIPv4DefaultRouteWithTheLowestMetric) {
    auto primary = platform::NetworkStateFeeder::primaryService(routedSnapshot());
    EXPECT_EQ(primary, (nlohmann::json{{"PrimaryService", "eth0"}, {"PrimaryInterface", "eth0"}, {"Router", "192.0.2.1"}}));

    platform::NetworkSnapshot onLink;
    onLink.links = {{4, "ppp0", 512, true, true}};
    onLink.routes = {{4, AF_INET, 0, std::nullopt}};
    EXPECT_EQ(platform::NetworkStateFeeder::primaryService(onLink),
              (nlohmann::json{{"PrimaryService", "ppp0"}, {"PrimaryInterface", "ppp0"}}));

    platform::NetworkSnapshot ipv6Only;
    ipv6Only.links = {{2, "eth0", 1, true, true}};
    ipv6Only.routes = {{2, AF_INET6, 100, std::string("fe80::1")}};
    EXPECT_FALSE(platform::NetworkStateFeeder::primaryService(ipv6Only));
    EXPECT_FALSE(platform::NetworkStateFeeder::primaryService({}));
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
    ResolverBridge::Options options{resolv, home.path() / "state", ResolverBridge::Backend::resolvConf, std::nullopt};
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
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return readAll(resolv) == expectedTunnelFile; }, std::chrono::seconds(10)));
    EXPECT_EQ(readAll(bridge->backupPath()), original);
    // While the tunnel's file is live, the resolver's own settings come from the backup.
    EXPECT_EQ(bridge->systemConfig().servers, std::vector<std::string>{"192.0.2.53"});

    store->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"192.0.2.53"}}});
    // The file comes back first, then the backup goes.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !fs::exists(bridge->backupPath()); }, std::chrono::seconds(10)));
    EXPECT_EQ(readAll(resolv), original);
    bridge->stopFollowing();
}

TEST_F(ResolverBridgeFileTest, ToolWithFeederAndBridgeRestoresTheOriginalAfterTwoSets) {
    auto snapshot = routedSnapshot();
    auto bridge = std::make_shared<ResolverBridge>(I, store, options);
    auto feeder = std::make_shared<NetworkStateFeeder>(I, store, bridge, [&] { return snapshot; });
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
    snapshot.routes.clear();
    tool.run({"tool", "set", "dns=10.8.0.1"}, {});
    EXPECT_EQ(store->copyValue("State:/Network/Global/IPv4"), std::nullopt);
    EXPECT_EQ(readAll(resolv), ResolverBridge::renderResolvConf(I, {"10.8.0.1"}));
}

// systemd-resolved on a private bus (a stand-in that owns its name): the tunnel's servers go
// onto the primary interface's link with the catch-all routing domain, and the restore
// reverts that link.
TEST(ResolverBridgeResolvedTest, ToolSetsAndRevertsThePrimaryLinkOverTheBus) {
    if (auto why = testsupport::ResolvedStandIn::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TempHome home;
    testsupport::ResolvedStandIn resolved;
    auto store = platform::DynamicStore::create("tests");
    // The loopback link stands for the primary interface: it exists in every namespace.
    platform::NetworkSnapshot snapshot;
    snapshot.links = {{1, "lo", 772, true, true}};
    snapshot.routes = {{1, AF_INET, 100, std::string("127.0.0.1")}};
    ResolverBridge::Options options{home.path() / "resolv.conf", home.path() / "state",
                                    ResolverBridge::Backend::systemdResolved, resolved.address()};
    auto bridge = std::make_shared<ResolverBridge>(I, store, options);
    auto feeder = std::make_shared<NetworkStateFeeder>(I, store, bridge, [&] { return snapshot; });
    OpenVPNHelperDNSManager tool(DnsService(I, DnsManager(store)), feeder, bridge);

    tool.run({"tool", "set", "dns=10.8.0.1,fd00::53"}, {});
    EXPECT_EQ(resolved.calls(), (std::vector<std::string>{"SetLinkDNS 1 2:10.8.0.1 10:fd00::53", "SetLinkDomains 1 .:routing",
                                                          "SetLinkDefaultRoute 1 true"}));
    EXPECT_EQ(readAll(bridge->linkStatePath()), "lo");
    tool.run({"tool", "restore"}, {});
    EXPECT_EQ(resolved.calls().back(), "RevertLink 1");
    EXPECT_FALSE(fs::exists(bridge->linkStatePath()));
    EXPECT_FALSE(fs::exists(home.path() / "resolv.conf"));
}

// openvpn names its tunnel to the up script ("dev"): the servers go onto that link, whose
// queries systemd-resolved sends through the tunnel, and not onto the primary interface's,
// whose queries would leave through the LAN.
TEST(ResolverBridgeResolvedTest, ToolPutsTheServersOnTheTunnelsLinkWhenOpenVPNNamesIt) {
    if (auto why = testsupport::ResolvedStandIn::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    // A link other than loopback stands for the tunnel (one of this machine's own; only its
    // name and index are used).
    std::string tunnel;
    unsigned tunnelIndex = 0;
    if (auto* names = ::if_nameindex()) {
        for (auto* n = names; n->if_index != 0; ++n) {
            if (std::string(n->if_name) != "lo") {
                tunnel = n->if_name;
                tunnelIndex = n->if_index;
                break;
            }
        }
        ::if_freenameindex(names);
    }
    if (tunnel.empty()) GTEST_SKIP() << "no link but loopback here";
    testsupport::TempHome home;
    testsupport::ResolvedStandIn resolved;
    auto store = platform::DynamicStore::create("tests");
    platform::NetworkSnapshot snapshot;
    snapshot.links = {{1, "lo", 772, true, true}};
    snapshot.routes = {{1, AF_INET, 100, std::string("127.0.0.1")}};
    ResolverBridge::Options options{home.path() / "resolv.conf", home.path() / "state",
                                    ResolverBridge::Backend::systemdResolved, resolved.address()};
    auto bridge = std::make_shared<ResolverBridge>(I, store, options);
    auto feeder = std::make_shared<NetworkStateFeeder>(I, store, bridge, [&] { return snapshot; });
    OpenVPNHelperDNSManager tool(DnsService(I, DnsManager(store)), feeder, bridge);

    tool.run({"tool", "set", "dns=10.8.0.1", tunnel, "1500", "1553", "10.8.0.6", "255.255.255.0", "init"},
             {{"dev", tunnel}, {"script_type", "up"}});
    const auto link = std::to_string(tunnelIndex);
    EXPECT_EQ(resolved.calls(), (std::vector<std::string>{"SetLinkDNS " + link + " 2:10.8.0.1",
                                                          "SetLinkDomains " + link + " .:routing",
                                                          "SetLinkDefaultRoute " + link + " true"}));
    EXPECT_EQ(readAll(bridge->linkStatePath()), tunnel);

    // A device that is not there (gone already, or a name too long for one): the primary link.
    for (const std::string& missing : {std::string("tun-gone0"), std::string(40, 't')}) {
        tool.run({"tool", "restore"}, {});
        const auto before = resolved.calls().size();
        tool.run({"tool", "set", "dns=10.8.0.1"}, {{"dev", missing}});
        auto calls = resolved.calls();
        ASSERT_GT(calls.size(), before) << missing;
        EXPECT_EQ(calls[before], "SetLinkDNS 1 2:10.8.0.1") << missing;
    }
}
