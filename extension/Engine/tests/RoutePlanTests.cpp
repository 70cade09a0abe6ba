#include "FerrowaveEngine/RoutePlan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ferrowave::engine;

namespace {

EngineConfiguration configuration(const std::string& cidrs, bool includeAll, bool excludeLocal,
                                   const std::string& endpoint = "198.18.12.1:51820") {
    const nlohmann::json doc = {
        {"interface",
         {{"private_key", WireGuardKey::generatePrivate().base64()},
          {"address", "10.6.12.2/32"},
          {"dns", ""},
          {"tunnel_cidrs", cidrs}}},
        {"peer",
         {{"public_key", WireGuardKey::generatePrivate().publicKey().base64()},
          {"endpoint", endpoint},
          {"allowed_ips", "0.0.0.0/0"},
          {"persistent_keepalive", 25}}}};
    ProviderConfiguration values;
    values.configFileData = doc.dump();
    values.includeAllNetworks = includeAll;
    values.excludeLocalNetworks = excludeLocal;
    return EngineConfiguration::fromProvider(values);
}

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

std::vector<std::string> applied(const RoutePlan& plan) {
    std::vector<std::string> lines;
    for (const auto& step : plan.steps()) {
        lines.push_back(join(step.apply));
    }
    return lines;
}

} // namespace

TEST(RoutePlan, RoutesFollowTheSwitches) {
    RoutePlan::Settings settings;
    settings.interfaceName = "ferrowave0";
    const RoutePlan::EndpointRoute viaRouter{std::string("192.0.2.1"), "eth0"};
    const std::vector<std::string> interface = {"link set dev ferrowave0 mtu 1420",
                                                "address add 10.6.12.2/32 dev ferrowave0",
                                                "link set dev ferrowave0 up"};
    struct Case {
        const char* name;
        std::string cidrs;
        bool includeAll;
        bool excludeLocal;
        std::string endpoint;
        std::vector<std::string> routes;
    };
    const std::vector<Case> cases = {
        {"split tunnel, host bits cleared, duplicates once",
         "10.1.2.3/8,172.16.0.0/12,10.0.0.0/8", false, false, "198.18.12.1:51820",
         {"-4 route add 10.0.0.0/8 dev ferrowave0 table 51820", "-4 route add 172.16.0.0/12 dev ferrowave0 table 51820",
          "-4 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"split tunnel covering the gateway keeps the gateway outside",
         "198.18.0.0/15", false, false, "198.18.12.1:51820",
         {"-4 route add 198.18.0.0/15 dev ferrowave0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"default route block: all traffic, local networks outside",
         "0.0.0.0/0", false, false, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add table main suppress_prefixlength 0 priority 5200",
          "-4 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"include-all takes local networks in too",
         "", true, false, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"include-all with exclude-local",
         "", true, true, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add table main suppress_prefixlength 0 priority 5200",
          "-4 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"no blocks and no include-all: interface only", "", false, true, "198.18.12.1:51820", {}},
        {"IPv6 block gets IPv6 rules", "fd00:6::/64", false, false, "[fd00::1]:51820",
         {"-6 route add fd00:6::/64 dev ferrowave0 table 51820",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
    };
    for (const auto& c : cases) {
        const auto plan = RoutePlan::make(configuration(c.cidrs, c.includeAll, c.excludeLocal, c.endpoint), settings, viaRouter);
        auto expected = interface;
        expected.insert(expected.end(), c.routes.begin(), c.routes.end());
        EXPECT_EQ(applied(plan), expected) << c.name;
        // Everything but the link settings is taken back, with "del" in place of "add".
        for (const auto& step : plan.steps()) {
            if (step.apply[0] == "link") {
                EXPECT_TRUE(step.undo.empty()) << c.name;
            } else {
                auto undo = join(step.undo);
                EXPECT_EQ(undo.replace(undo.find(" del "), 5, " add "), join(step.apply)) << c.name;
            }
        }
    }
}

TEST(RoutePlan, GatewayOnTheLinkAndNoRouteAtAll) {
    RoutePlan::Settings settings;
    settings.interfaceName = "fw1";
    settings.table = 7;
    settings.rulePriority = 100;
    settings.mtu = 1380;
    const auto config = configuration("", true, true);
    const auto onLink = RoutePlan::make(config, settings, RoutePlan::EndpointRoute{std::nullopt, "veth0"});
    EXPECT_EQ(applied(onLink)[0], "link set dev fw1 mtu 1380");
    EXPECT_EQ(applied(onLink)[4], "-4 route add 198.18.12.1/32 dev veth0 table 7");
    EXPECT_EQ(applied(onLink)[6], "-4 rule add not fwmark 7 table 7 priority 101");
    // Without a path to the gateway there is nothing to keep outside.
    EXPECT_EQ(RoutePlan::make(config, settings, std::nullopt).steps().size(), 6u);
}

TEST(RoutePlan, ClearsOnlyItsOwnRulePrioritiesAndTableFirst) {
    RoutePlan::Settings settings;
    settings.interfaceName = "fw0";
    std::vector<std::string> cleanup;
    const auto plan = RoutePlan::make(configuration("", true, false), settings, std::nullopt);
    for (const auto& words : plan.leftoverCleanup()) {
        cleanup.push_back(join(words));
    }
    EXPECT_EQ(cleanup, (std::vector<std::string>{"-4 rule del priority 5200", "-4 rule del priority 5201",
                                                 "-4 route flush table 51820"}));
    EXPECT_TRUE(RoutePlan::make(configuration("", false, false), settings, std::nullopt).leftoverCleanup().empty());
}

TEST(RoutePlan, ReadsIpRouteGet) {
    auto route = RoutePlan::parseRouteGet(
        R"([{"dst":"198.18.12.1","gateway":"192.0.2.1","dev":"eth0","prefsrc":"192.0.2.2","flags":[],"uid":0,"cache":[]}])");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->via, "192.0.2.1");
    EXPECT_EQ(route->device, "eth0");
    route = RoutePlan::parseRouteGet(R"([{"dst":"198.18.12.1","dev":"veth-c","prefsrc":"198.18.12.2"}])");
    ASSERT_TRUE(route);
    EXPECT_FALSE(route->via);
    EXPECT_FALSE(RoutePlan::parseRouteGet("[]"));
    EXPECT_FALSE(RoutePlan::parseRouteGet("RTNETLINK answers: Network is unreachable"));
}
