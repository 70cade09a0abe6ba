// RoutePlan, a pure function of the settings; RouteManager carrying plans out against the
// kernel in a namespace pair made for the test (needs root), a TUN device of the test's own
// standing for wireguard-go's.
#include "FerrowaveEngine/CommandRunner.h"
#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/RouteManager.h"
#include "FerrowaveEngine/RoutePlan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <testsupport/NetnsPair.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <thread>

using namespace ferrowave::engine;

namespace {

EngineConfiguration configuration(const std::string& cidrs, bool includeAll, bool excludeLocal,
                                   const std::string& endpoint = "198.18.12.1:51820", const std::string& dns = "") {
    const nlohmann::json doc = {
        {"interface",
         {{"private_key", WireGuardKey::generatePrivate().base64()},
          {"address", "10.6.12.2/32"},
          {"dns", dns},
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

// Keeps the order of the steps, so comparing the result with a list checks the sequence as well as
// the wording.
std::vector<std::string> applied(const RoutePlan& plan) {
    std::vector<std::string> lines;
    for (const auto& step : plan.steps()) {
        lines.push_back(step.text());
    }
    return lines;
}

} // namespace

// Only the interface name is set here, so table 51820, priorities 5200 and 5201 and MTU 1420 are
// the defaults of Settings. Each case lists just what follows the three interface steps, in the
// order routes, then IPv4 rules, then IPv6 rules.
TEST(RoutePlan, RoutesFollowTheSwitches) {
    RoutePlan::Settings settings;
    settings.interfaceName = "ferrowave0";
    const RoutePlan::EndpointRoute viaRouter{IpAddress::parse("192.0.2.1"), "eth0"};
    // These come first in each plan, since the kernel refuses a route through a device that is
    // still down.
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
        {"include-all off, a gateway of all traffic: its default route, local networks and IPv6 kept from leaking",
         "0.0.0.0/0", false, false, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-6 route add unreachable ::/0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add table main suppress_prefixlength 0 priority 5200",
          "-4 rule add not fwmark 51820 table 51820 priority 5201",
          "-6 rule add table main suppress_prefixlength 0 priority 5200",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"include-all takes local networks in too, IPv6 with no way out",
         "", true, false, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-6 route add unreachable ::/0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add not fwmark 51820 table 51820 priority 5201",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"include-all with exclude-local",
         "", true, true, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-6 route add unreachable ::/0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add table main suppress_prefixlength 0 priority 5200",
          "-4 rule add not fwmark 51820 table 51820 priority 5201",
          "-6 rule add table main suppress_prefixlength 0 priority 5200",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"include-all covers the IPv4 blocks; an IPv6 block still goes in, the rest of IPv6 nowhere",
         "10.0.0.0/8,fd00:6::/64", true, true, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-6 route add fd00:6::/64 dev ferrowave0 table 51820",
          "-6 route add unreachable ::/0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add table main suppress_prefixlength 0 priority 5200",
          "-4 rule add not fwmark 51820 table 51820 priority 5201",
          "-6 rule add table main suppress_prefixlength 0 priority 5200",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"a tunnel that carries IPv6 too blocks nothing", "0.0.0.0/0,::/0", true, false, "198.18.12.1:51820",
         {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820",
          "-6 route add ::/0 dev ferrowave0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add not fwmark 51820 table 51820 priority 5201",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"no blocks and no include-all: interface only", "", false, true, "198.18.12.1:51820", {}},
        {"IPv6 block gets IPv6 rules", "fd00:6::/64", false, false, "[fd00::1]:51820",
         {"-6 route add fd00:6::/64 dev ferrowave0 table 51820",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"a split tunnel leaves the rest of IPv4 and all IPv6 to the LAN", "10.6.12.0/24", false, false,
         "198.18.12.1:51820",
         {"-4 route add 10.6.12.0/24 dev ferrowave0 table 51820",
          "-4 rule add not fwmark 51820 table 51820 priority 5201"}},
        {"a whole-IPv6 tunnel lets no IPv4 out either, its gateway kept outside", "::/0", false, false,
         "198.18.12.1:51820",
         {"-6 route add ::/0 dev ferrowave0 table 51820",
          "-4 route add unreachable 0.0.0.0/0 table 51820",
          "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51820",
          "-4 rule add table main suppress_prefixlength 0 priority 5200",
          "-4 rule add not fwmark 51820 table 51820 priority 5201",
          "-6 rule add table main suppress_prefixlength 0 priority 5200",
          "-6 rule add not fwmark 51820 table 51820 priority 5201"}},
    };
    for (const auto& c : cases) {
        const auto plan = RoutePlan::make(configuration(c.cidrs, c.includeAll, c.excludeLocal, c.endpoint), settings, viaRouter);
        // A copy, because the case's own routes are appended to it and the next case needs the
        // bare interface steps again.
        auto expected = interface;
        expected.insert(expected.end(), c.routes.begin(), c.routes.end());
        EXPECT_EQ(applied(plan), expected) << c.name;
        // Everything but the link settings is taken back, with "del" in place of "add".
        for (const auto& step : plan.steps()) {
            // The MTU and the up state are not reversed, so these steps must say so in both ways:
            // not undoable, and with an empty undo text.
            if (step.text().starts_with("link ")) {
                EXPECT_FALSE(step.undoable()) << c.name;
                EXPECT_EQ(step.undoText(), "") << c.name;
            } else {
                EXPECT_TRUE(step.undoable()) << c.name;
                auto undo = step.undoText();
                // Putting "add" back must give the applied step word for word, so the undo names
                // the same prefix, device, table and priority. The 5 is the length of " del ". An
                // undo text without that word makes find return npos and replace throw, which
                // fails the test as well.
                EXPECT_EQ(undo.replace(undo.find(" del "), 5, " add "), step.text()) << c.name;
            }
        }
    }
}

// The tunnel's DNS servers are reached through it: a server the blocks leave out gets a host
// route into the tunnel; one inside a block, or under a default route, needs none.
TEST(RoutePlan, DnsServersOutsideTheBlocksGetHostRoutesIntoTheTunnel) {
    RoutePlan::Settings settings;
    settings.interfaceName = "ferrowave0";
    const RoutePlan::EndpointRoute viaRouter{IpAddress::parse("192.0.2.1"), "eth0"};
    struct Case {
        const char* name;
        std::string cidrs;
        bool includeAll;
        std::string dns;
        std::vector<std::string> routes;
    };
    const Case cases[] = {
        {"split tunnel", "10.0.0.0/8", false, "1.1.1.1,10.6.0.53,fd00::53",
         {"-4 route add 10.0.0.0/8 dev ferrowave0 table 51820", "-4 route add 1.1.1.1/32 dev ferrowave0 table 51820",
          "-6 route add fd00::53/128 dev ferrowave0 table 51820"}},
        {"all of IPv4", "", true, "1.1.1.1,1.0.0.1", {"-4 route add 0.0.0.0/0 dev ferrowave0 table 51820"}},
        {"no blocks", "", false, "9.9.9.9", {"-4 route add 9.9.9.9/32 dev ferrowave0 table 51820"}},
        {"the gateway itself", "10.0.0.0/8", false, "198.18.12.1,1.1.1.1",
         {"-4 route add 10.0.0.0/8 dev ferrowave0 table 51820", "-4 route add 1.1.1.1/32 dev ferrowave0 table 51820"}},
    };
    for (const auto& c : cases) {
        const auto plan = RoutePlan::make(configuration(c.cidrs, c.includeAll, false, "198.18.12.1:51820", c.dns), settings,
                                          viaRouter);
        std::vector<std::string> routes;
        for (const auto& line : applied(plan)) {
            // Keeps the routes into the tunnel alone. The address step has no " route add ", the
            // unreachable route names no device, and the gateway's route names eth0, so all three
            // drop out and the cases need not list them.
            if (line.find(" route add ") != std::string::npos && line.find(" dev ferrowave0 ") != std::string::npos) {
                routes.push_back(line);
            }
        }
        EXPECT_EQ(routes, c.routes) << c.name;
    }
}

// A tunnel of a member's: its rules take that user's packets alone, in the slot's own table
// and priorities, so root's and other users' traffic keeps its way.
TEST(RoutePlan, AnOwnedTunnelsRulesSelectItsOwnersTrafficOnly) {
    RoutePlan::Settings settings;
    settings.interfaceName = "ferrowave3";
    settings.table = 51823;
    // The first of three consecutive priorities: with an owner, the rules take 5209, 5210 and 5211
    // in each family, where a tunnel without one uses two at most.
    settings.rulePriority = 5209;
    settings.owner = 1234;
    const RoutePlan::EndpointRoute viaRouter{IpAddress::parse("192.0.2.1"), "eth0"};
    const auto plan = RoutePlan::make(configuration("0.0.0.0/0", false, false), settings, viaRouter);
    // The owner's rule at 5211 carries no "not fwmark", so the exception for marked packets is a
    // rule of its own and has to come earlier. A packet with mark 51823 is sent to the main table
    // at 5210 and finds the host's default route there, before 5211 could put it back into the
    // tunnel. The range 1234-1234 is a single user.
    const std::vector<std::string> expected = {
        "link set dev ferrowave3 mtu 1420",
        "address add 10.6.12.2/32 dev ferrowave3",
        "link set dev ferrowave3 up",
        "-4 route add 0.0.0.0/0 dev ferrowave3 table 51823",
        "-6 route add unreachable ::/0 table 51823",
        "-4 route add 198.18.12.1/32 via 192.0.2.1 dev eth0 table 51823",
        "-4 rule add uidrange 1234-1234 table main suppress_prefixlength 0 priority 5209",
        "-4 rule add fwmark 51823 table main priority 5210",
        "-4 rule add uidrange 1234-1234 table 51823 priority 5211",
        "-6 rule add uidrange 1234-1234 table main suppress_prefixlength 0 priority 5209",
        "-6 rule add fwmark 51823 table main priority 5210",
        "-6 rule add uidrange 1234-1234 table 51823 priority 5211"};
    EXPECT_EQ(applied(plan), expected);
    std::vector<std::string> cleared;
    for (const auto& leftover : plan.leftovers()) cleared.push_back(leftover.text());
    // The cleanup names the three priorities in both families and then empties the slot's table,
    // 51823. The default table 51820 and its rules are not in the list, so a tunnel using them is
    // left alone.
    EXPECT_EQ(cleared, (std::vector<std::string>{"-4 rule del priority 5209", "-4 rule del priority 5210",
                                                 "-4 rule del priority 5211", "-4 route flush table 51823",
                                                 "-6 rule del priority 5209", "-6 rule del priority 5210",
                                                 "-6 rule del priority 5211", "-6 route flush table 51823"}));
}

TEST(RoutePlan, GatewayOnTheLinkAndNoRouteAtAll) {
    RoutePlan::Settings settings;
    settings.interfaceName = "fw1";
    // The table number doubles as the packet mark, as the expected "not fwmark 7 table 7" shows.
    settings.table = 7;
    settings.rulePriority = 100;
    settings.mtu = 1380;
    const auto config = configuration("", true, true);
    // An endpoint route without a router stands for a gateway on the same link, so its step has a
    // device and no "via".
    const auto onLink = RoutePlan::make(config, settings, RoutePlan::EndpointRoute{std::nullopt, "veth0"});
    EXPECT_EQ(applied(onLink)[0], "link set dev fw1 mtu 1380");
    // Steps 0 to 2 set up the interface, 3 and 4 are the IPv4 default route and the unreachable
    // IPv6 one, and 5 is the gateway's. Step 6 is the rule for local networks at priority 100,
    // which puts the tunnel's own rule at index 7 with priority 101. A new step in front of these
    // moves the indexes.
    EXPECT_EQ(applied(onLink)[5], "-4 route add 198.18.12.1/32 dev veth0 table 7");
    EXPECT_EQ(applied(onLink)[7], "-4 rule add not fwmark 7 table 7 priority 101");
    // Without a path to the gateway there is nothing to keep outside.
    EXPECT_EQ(RoutePlan::make(config, settings, std::nullopt).steps().size(), 9u);
    // A kernel without IPv6 has none to keep from leaking: no IPv6 step at all.
    settings.ipv6 = false;
    for (const auto& line : applied(RoutePlan::make(config, settings, std::nullopt))) {
        EXPECT_FALSE(line.starts_with("-6")) << line;
    }
}

TEST(RoutePlan, ClearsOnlyItsOwnRulePrioritiesAndTableFirst) {
    RoutePlan::Settings settings;
    settings.interfaceName = "fw0";
    std::vector<std::string> cleanup;
    // This plan itself adds only rule 5201, since local networks go into the tunnel, yet the
    // cleanup covers 5200 too. A rule left by a run with other switches is thus cleared as well.
    const auto plan = RoutePlan::make(configuration("", true, false), settings, std::nullopt);
    for (const auto& leftover : plan.leftovers()) {
        cleanup.push_back(leftover.text());
    }
    EXPECT_EQ(cleanup, (std::vector<std::string>{"-4 rule del priority 5200", "-4 rule del priority 5201",
                                                 "-4 route flush table 51820", "-6 rule del priority 5200",
                                                 "-6 rule del priority 5201", "-6 route flush table 51820"}));
    // A plan that adds no routes and no rules has nothing to clear either.
    EXPECT_TRUE(RoutePlan::make(configuration("", false, false), settings, std::nullopt).leftovers().empty());
}

namespace {

// The rtnetlink socket belongs to the namespace of the thread that opens it: the work runs
// on a thread of its own inside the namespace.
template <typename Work>
void inNamespace(const std::string& name, Work work) {
    // An exception that leaves a thread's function ends the whole process, so it is kept here and
    // thrown again on the calling thread after the join.
    std::exception_ptr failure;
    std::thread([&] {
        // The folder where "ip netns" keeps its named namespaces, one file for each.
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves the calling thread only, so the rest of the test process stays where it was.
        // CLONE_NEWNET makes the call fail if the file is some other kind of namespace.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            failure = std::make_exception_ptr(std::runtime_error("cannot enter " + name));
        } else {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Reached after success and failure alike. The thread stays in the namespace without the
        // descriptor, and a failed open leaves nothing to close.
        if (fd >= 0) {
            ::close(fd);
        }
    }).join();
    // The join has already happened, so reading what the thread stored needs no lock.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Each test gets a fresh pair of namespaces with a TUN device, fwt0, and a default route through
// the peer. Tests look at the kernel's state through the ip command and not through RouteManager,
// so the class under test never vouches for itself.
class RouteManagerInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        // Finding ip here is also what lets the helper below dereference the result of
        // findExecutable unchecked.
        if (!testsupport::NetnsPair::isRoot() || !CommandRunner::findExecutable("ip")) {
            GTEST_SKIP() << "needs root and ip";
        }
        net = std::make_unique<testsupport::NetnsPair>("fwrm", "198.18.21");
        const auto made = ip({"tuntap", "add", "dev", "fwt0", "mode", "tun"});
        // The ip helper reports an error as text starting with "failed" and does not throw, so a
        // step the tests depend on has to be checked like this.
        ASSERT_FALSE(made.starts_with("failed")) << made;
        const auto route = ip({"-o", "route", "get", net->serverAddress()});
        const auto at = route.find(" dev ");
        ASSERT_NE(at, std::string::npos) << route;
        veth = route.substr(at + 5, route.find(' ', at + 5) - at - 5);
        // The rest of the world behind a router, as on a real host.
        ip({"route", "add", "default", "via", net->serverAddress()});
        // The table and the priorities stay at their defaults, which tunnelState and the checks
        // below spell out as 51820, 5200 and 5201.
        settings.interfaceName = "fwt0";
        settings.mtu = 1380;
    }

    // `ip -n <client> <words>`; its output, or its errors when it failed.
    std::string ip(std::vector<std::string> words) const {
        // With -n the ip command enters the namespace itself, so this works from the test's main
        // thread and from inside inNamespace alike.
        words.insert(words.begin(), {"-n", net->client()});
        const auto result = CommandRunner::run(*CommandRunner::findExecutable("ip"), words);
        return result.succeeded() ? result.output : "failed: " + result.errors;
    }
    // The device the kernel would pick for a packet to the address. Extra words refine the
    // question: "mark 51820" asks on behalf of a packet with that mark. Without a device in the
    // answer the whole text comes back, so a failed comparison prints the kernel's reason.
    std::string device(const std::string& address, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> words = {"-o", "route", "get", address};
        words.insert(words.end(), extra.begin(), extra.end());
        const auto text = ip(words);
        const auto at = text.find(" dev ");
        return at == std::string::npos ? text : text.substr(at + 5, text.find(' ', at + 5) - at - 5);
    }
    // Everything a plan may leave in the namespace: addresses, the table's routes, the rules.
    std::string tunnelState() const {
        std::string rules;
        std::istringstream lines(ip({"-4", "rule", "show"}));
        for (std::string line; std::getline(lines, line);) {
            // The colon ends the priority, so a longer number that begins with the same digits
            // does not match.
            if (line.starts_with("5200:") || line.starts_with("5201:")) {
                rules += line + "\n";
            }
        }
        std::istringstream lines6(ip({"-6", "rule", "show"}));
        for (std::string line; std::getline(lines6, line);) {
            if (line.starts_with("5200:") || line.starts_with("5201:")) {
                rules += line + "\n";
            }
        }
        std::string tables;
        for (const char* family : {"-4", "-6"}) {
            auto table = ip({family, "route", "show", "table", "51820"});
            // A table that was used and emptied prints nothing, while one never used gives this
            // error. Leaving the error text out makes the two compare equal, which the comparisons
            // before and after a plan rely on.
            if (table.find("FIB table does not exist") == std::string::npos) {
                tables += table; // never used yet: as good as empty
            }
        }
        // IPv4 addresses only: an interface that is up may gain an IPv6 link-local address on its
        // own, and that would look like something the plan left.
        return ip({"-4", "-o", "address", "show", "dev", "fwt0"}) + tables + rules;
    }

    std::unique_ptr<testsupport::NetnsPair> net;
    std::string veth;
    RoutePlan::Settings settings;
};

} // namespace

TEST_F(RouteManagerInNamespace, AppliesThePlanOverNetlinkAndTakesItBack) {
    // What a dead engine left behind: a rule at the tunnel's priority, a route in its table.
    ip({"rule", "add", "priority", "5201", "not", "fwmark", "51820", "table", "51820"});
    ip({"route", "add", "192.0.2.0/24", "dev", veth, "table", "51820"});
    // The IPv6 leftover sits at the other priority and points at the main table, so a cleanup that
    // looked only for rules leading to table 51820 would miss it.
    ip({"-6", "rule", "add", "priority", "5200", "table", "main"});
    // Taken from the addresses alone, because the leftovers are already in the namespace.
    // Comparing it with tunnelState at the end therefore demands that the table and both
    // priorities are empty, leftovers included.
    const auto before = ip({"-4", "-o", "address", "show", "dev", "fwt0"});

    // An ASSERT inside the lambda returns from the lambda only. Nothing follows the call in this
    // test, so a fatal failure still ends it.
    inNamespace(net->client(), [&] {
        // Built inside the namespace, since its netlink socket keeps the namespace it was opened
        // in.
        RouteManager routes;
        const auto onLink = routes.currentRoute(*IpAddress::parse(net->serverAddress()));
        ASSERT_TRUE(onLink);
        EXPECT_EQ(onLink->device, veth);
        EXPECT_FALSE(onLink->via);
        // An address on no local link, found through the default route of SetUp, so this time the
        // answer includes the router.
        const auto routed = routes.currentRoute(*IpAddress::parse("203.0.113.9"));
        ASSERT_TRUE(routed);
        EXPECT_EQ(routed->device, veth);
        EXPECT_EQ(routed->via, IpAddress::parse(net->serverAddress()));
        // Has to come before the IPv6 address and default route are added below.
        EXPECT_FALSE(routes.currentRoute(*IpAddress::parse("fd00::1"))) << "no IPv6 route at all";
        // IPv6 on the link and behind the router too.
        ip({"-6", "address", "add", "fd00:21::2/64", "dev", veth, "nodad"});
        ip({"-6", "route", "add", "default", "via", "fd00:21::1"});
        EXPECT_EQ(device("203.0.113.9"), veth) << "before the tunnel";

        // All traffic, local networks outside, the gateway covered by the default route.
        const auto plan = RoutePlan::make(configuration("0.0.0.0/0", false, false, net->serverAddress() + ":51820"),
                                          settings, onLink);
        // Must come before apply. It goes by priority and table, so run afterwards it would delete
        // the plan's own rules and routes.
        routes.clearLeftovers(plan);
        routes.apply(plan);

        const auto link = ip({"-o", "link", "show", "fwt0"});
        EXPECT_NE(link.find("mtu 1380"), std::string::npos) << link;
        EXPECT_NE(link.find(",UP"), std::string::npos) << link;
        EXPECT_NE(ip({"-o", "address", "show", "dev", "fwt0"}).find("inet 10.6.12.2/32"), std::string::npos);
        const auto table = ip({"route", "show", "table", "51820"});
        EXPECT_NE(table.find("default dev fwt0"), std::string::npos) << table;
        // The gateway is on the link, so its route names the device directly after the address,
        // with no "via" between them.
        EXPECT_NE(table.find(net->serverAddress() + " dev " + veth), std::string::npos) << table;
        EXPECT_EQ(table.find("192.0.2.0"), std::string::npos) << "the leftover route is cleared: " << table;
        const auto rules = ip({"-4", "rule", "show"});
        EXPECT_NE(rules.find("5200:\tfrom all lookup main suppress_prefixlength 0"), std::string::npos) << rules;
        // 0xca6c is 51820 in the hexadecimal form in which ip prints marks.
        EXPECT_NE(rules.find("5201:\tnot from all fwmark 0xca6c lookup 51820"), std::string::npos) << rules;
        // The kernel's three rules for the local, main and default tables plus the plan's two. A
        // leftover that survived beside them would make six.
        EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 5) << "one rule each, the leftover gone: " << rules;

        // What the rules do: the rest of the world into the tunnel, the local link and
        // wireguard-go's own marked packets outside.
        EXPECT_EQ(device("203.0.113.9"), "fwt0");
        // On the connected network, so the main table matches it with a prefix longer than 0 at
        // rule 5200, before rule 5201 is reached.
        EXPECT_EQ(device("198.18.21.7"), veth);
        EXPECT_EQ(device(net->serverAddress()), veth);
        // The mark makes rule 5201 pass the packet over, so it goes on to the main table's
        // ordinary rule and takes the default route there.
        EXPECT_EQ(device("203.0.113.9", {"mark", "51820"}), veth);
        // IPv6 beside a tunnel of all IPv4: nowhere but the local link.
        const auto table6 = ip({"-6", "route", "show", "table", "51820"});
        EXPECT_NE(table6.find("unreachable default"), std::string::npos) << table6;
        const auto rules6 = ip({"-6", "rule", "show"});
        EXPECT_NE(rules6.find("5200:\tfrom all lookup main suppress_prefixlength 0"), std::string::npos) << rules6;
        EXPECT_NE(rules6.find("5201:\tnot from all fwmark 0xca6c lookup 51820"), std::string::npos) << rules6;
        // IPv6 has no rule for a default table, so it starts with two rules where IPv4 starts with
        // three.
        EXPECT_EQ(std::count(rules6.begin(), rules6.end(), '\n'), 4) << "the leftover gone: " << rules6;
        const auto unreachable = ip({"-o", "-6", "route", "get", "2001:db8::9"});
        // The unreachable route makes the kernel answer with an error at once, so a program fails
        // quickly and does not wait for a timeout.
        EXPECT_NE(unreachable.find("No route to host"), std::string::npos) << unreachable;
        EXPECT_EQ(device("fd00:21::7"), veth);
        EXPECT_EQ(device("2001:db8::9", {"mark", "51820"}), veth);

        // An empty list means that no step failed to be taken back.
        EXPECT_EQ(routes.restore(), std::vector<std::string>{});
        EXPECT_EQ(tunnelState(), before);
        EXPECT_EQ(device("2001:db8::9"), veth) << "IPv6 has its way back";
        // Link settings stay with the interface.
        EXPECT_NE(ip({"-o", "link", "show", "fwt0"}).find("mtu 1380"), std::string::npos);
    });
}

TEST_F(RouteManagerInNamespace, AFailingStepTakesBackTheStepsBeforeIt) {
    struct Case {
        const char* name;
        RoutePlan::EndpointRoute endpoint;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no such device", {std::nullopt, "nosuch0"},
         "\"-4 route add 198.18.21.1/32 dev nosuch0 table 51820\" failed: Cannot find device \"nosuch0\""},
        {"the kernel refuses a gateway off the link", {IpAddress::parse("192.0.2.99"), veth},
         "\"-4 route add 198.18.21.1/32 via 192.0.2.99 dev " + veth + " table 51820\" failed: Network is unreachable"},
    };
    // Taken once for both cases, so the second also shows that the first left nothing.
    const auto before = tunnelState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inNamespace(net->client(), [&] {
            RouteManager routes;
            const auto plan = RoutePlan::make(configuration("0.0.0.0/0", false, false, net->serverAddress() + ":51820"),
                                              settings, c.endpoint);
            try {
                routes.apply(plan);
                ADD_FAILURE() << "applied";
            } catch (const EngineError& error) {
                EXPECT_EQ(error.code(), EngineErrorCode::networkSetupFailed);
                EXPECT_EQ(std::string(error.what()), c.message);
            }
            // apply has to clean up by itself before it throws: restore has not been called at
            // this point. The MTU and the up state may stay, and tunnelState does not look at
            // them.
            EXPECT_EQ(tunnelState(), before);
            EXPECT_EQ(routes.restore(), std::vector<std::string>{}) << "nothing left to take back";
        });
    }
}

TEST_F(RouteManagerInNamespace, WhatWentWithTheInterfaceIsNoFailure) {
    inNamespace(net->client(), [&] {
        RouteManager routes;
        routes.apply(RoutePlan::make(configuration("10.6.0.0/16", false, false, net->serverAddress() + ":51820"),
                                     settings, routes.currentRoute(*IpAddress::parse(net->serverAddress()))));
        EXPECT_NE(ip({"route", "show", "table", "51820"}).find("10.6.0.0/16 dev fwt0"), std::string::npos);
        // The kernel drops the device's address and routes together with it, but a rule names no
        // device here and stays. restore must accept that the former are gone and still remove the
        // latter.
        ip({"link", "del", "fwt0"});
        EXPECT_EQ(routes.restore(), std::vector<std::string>{});
        EXPECT_EQ(ip({"-4", "rule", "show"}).find("51820"), std::string::npos) << "the rule is gone too";
    });
}
