// The systemd-resolved client against a private bus of the test's own, on which a stand-in
// owns the resolver's name: what goes over the wire, and how each kind of failure ends.
#include "platform/desktop/ResolvedClient.h"
#include "testsupport/ResolvedStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using platform::ResolvedClient;
using platform::ResolvedError;
using testsupport::ResolvedStandIn;
using namespace std::chrono_literals;

class ResolvedClientTest : public testing::Test {
protected:
    void SetUp() override {
        if (auto why = ResolvedStandIn::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ResolvedClientTest, RoutingAllQueriesSetsServersCatchAllDomainAndDefaultRouteThenReverts) {
    ResolvedStandIn resolved;
    ResolvedClient client(resolved.address());
    client.routeAllQueries(7, {"10.8.0.1", "fd00::53"});
    client.setLinkDomains(7, {{"corp.example", false}, {"lab.example", true}});
    client.setLinkDefaultRoute(7, false);
    client.revertLink(7);
    EXPECT_EQ(resolved.calls(), (std::vector<std::string>{
                                    "SetLinkDNS 7 2:10.8.0.1 10:fd00::53",
                                    "SetLinkDomains 7 .:routing",
                                    "SetLinkDefaultRoute 7 true",
                                    "SetLinkDomains 7 corp.example:search lab.example:routing",
                                    "SetLinkDefaultRoute 7 false",
                                    "RevertLink 7",
                                }));
}

TEST_F(ResolvedClientTest, FailuresEndInAnErrorWithinTheTimeOut) {
    struct Case {
        const char* what;
        bool withService;
        std::function<void(ResolvedClient&)> call;
        std::string errorName; // "*": any name but empty
        std::chrono::milliseconds timeout = 20s; // answered calls: only a bound on a failure
    };
    const std::vector<Case> cases = {
        {"refused link", true, [](ResolvedClient& c) { c.setLinkDNS(ResolvedStandIn::refusedLink, {"10.8.0.1"}); },
         "org.freedesktop.resolve1.NoSuchLink"},
        {"refused revert", true, [](ResolvedClient& c) { c.revertLink(ResolvedStandIn::refusedLink); },
         "org.freedesktop.resolve1.NoSuchLink"},
        // The only case that waits its time-out out; a short one keeps the test quick.
        {"no answer", true, [](ResolvedClient& c) { c.setLinkDefaultRoute(ResolvedStandIn::silentLink, true); }, "*",
         300ms},
        {"not a server address", true, [](ResolvedClient& c) { c.setLinkDNS(3, {"10.8.0.1", "dns.example"}); }, ""},
        {"nobody owns the name", false, [](ResolvedClient& c) { c.setLinkDNS(3, {"10.8.0.1"}); },
         "org.freedesktop.DBus.Error.ServiceUnknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResolvedStandIn resolved(c.withService);
        ResolvedClient client(resolved.address(), c.timeout);
        try {
            c.call(client);
            ADD_FAILURE() << "no error";
        } catch (const ResolvedError& e) {
            if (c.errorName == "*") EXPECT_FALSE(e.name().empty()) << e.what();
            else EXPECT_EQ(e.name(), c.errorName) << e.what();
        }
        // Nothing half-done: a refused or malformed call notes nothing at the service.
        EXPECT_TRUE(resolved.calls().empty());
        EXPECT_EQ(client.ping(), c.withService);
    }
}

TEST_F(ResolvedClientTest, WithoutABusTheClientCannotBeMade) {
    EXPECT_THROW(ResolvedClient("unix:path=/nonexistent/velmora-test-bus"), ResolvedError);
}

} // namespace
