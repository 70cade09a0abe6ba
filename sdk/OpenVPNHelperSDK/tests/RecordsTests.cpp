/*
 * Covers the value types that describe a connection and the manager that passes status changes on
 * to observers. The equality rules checked for statuses carry over to the manager, which notifies
 * only when a new status differs from the current one. Number and text conversions return an empty
 * optional for input outside their range.
 */
#include "OpenVPNHelperSDK/DriverState.h"
#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"
#include "OpenVPNHelperSDK/OpenVPNStatusManager.h"

#include <gtest/gtest.h>

using namespace openvpnhelper;
using Case = OpenVPNManagerStatus::Case;

TEST(RecordsTest, EnumerationsFromTextAndNumbers) {
    // Matching is case-sensitive, so "TCP" gives no value.
    EXPECT_EQ(openVPNConnectionProtocolFromString("tcp"), OpenVPNConnectionProtocol::tcp);
    EXPECT_EQ(openVPNConnectionProtocolFromString("udp"), OpenVPNConnectionProtocol::udp);
    EXPECT_FALSE(openVPNConnectionProtocolFromString("TCP"));
    EXPECT_EQ(openVPNManagerStateFromInt(4), OpenVPNManagerState::disconnected);
    // Numbers just past either end must be refused rather than cast into an enumerator that does
    // not exist.
    EXPECT_FALSE(openVPNManagerStateFromInt(6));
    EXPECT_FALSE(openVPNManagerStateFromInt(-1));
    EXPECT_EQ(driverStateFromInt(0), DriverState::connected);
    EXPECT_FALSE(driverStateFromInt(5));
    EXPECT_FALSE(driverStateFromInt(-1));
}

TEST(RecordsTest, StatusEqualityAndState) {
    // The two errors share their first field and differ in number and text, so the comparisons
    // below show that the error's content counts, not just its presence.
    HelperErrorInfo e1{"d", 1, "one"}, e2{"d", 2, "two"};
    EXPECT_EQ(OpenVPNManagerStatus::make(Case::error, "a", "t", e1), OpenVPNManagerStatus::make(Case::error, "a", "t", e1));
    EXPECT_NE(OpenVPNManagerStatus::make(Case::error, "a", "t", e1), OpenVPNManagerStatus::make(Case::error, "a", "t", e2));
    // A present error differs from a missing one, while two missing errors are equal, as the next
    // line shows.
    EXPECT_NE(OpenVPNManagerStatus::make(Case::error, "a", "t", e1), OpenVPNManagerStatus::make(Case::error, "a", "t"));
    EXPECT_EQ(OpenVPNManagerStatus::make(Case::error, "a", "t"), OpenVPNManagerStatus::make(Case::error, "a", "t"));
    EXPECT_NE(OpenVPNManagerStatus::make(Case::connected, "a", "t"), OpenVPNManagerStatus::make(Case::connected, "a", std::nullopt));
    EXPECT_NE(OpenVPNManagerStatus::make(Case::connected, "a", "t"), OpenVPNManagerStatus::make(Case::disconnected, "a", "t"));
    auto invalid = OpenVPNManagerStatus::invalid();
    EXPECT_EQ(invalid.state(), OpenVPNManagerState::invalid);
    EXPECT_FALSE(invalid.serverIp);
    EXPECT_EQ(OpenVPNManagerStatus::make(Case::error, "a", "t").state(), OpenVPNManagerState::error);
    EXPECT_FALSE(OpenVPNManagerStatus::make(Case::error, "a", "t").error);
    // Only the error case carries an error.
    EXPECT_FALSE(OpenVPNManagerStatus::make(Case::connected, "a", "t", e1).error);
}

TEST(RecordsTest, DnsServerRoutes) {
    OpenVPNConnectionConfig c(std::nullopt, "s", OpenVPNConnectionProtocol::tcp, std::vector<std::string>{"1.1.1.1", "8.8.8.8"},
                              std::nullopt, "u", "p", std::nullopt);
    // Each server becomes a route to that single host, hence the /32 suffix.
    EXPECT_EQ(c.dnsServerRoutes(), (std::vector<std::string>{"1.1.1.1/32", "8.8.8.8/32"}));
    // The routes follow the field's current value, and a missing list gives no routes instead of
    // failing.
    c.dnsServers.reset();
    EXPECT_TRUE(c.dnsServerRoutes().empty());
}

namespace {
// Keeps a copy of every status received, so the size of the list is the number of calls.
struct Recorder : OpenVPNManagerStatusObserver {
    std::vector<OpenVPNManagerStatus> seen;
    void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& s) override { seen.push_back(s); }
};
} // namespace

TEST(StatusManagerTest, ObserversSeeEachChangeOnce) {
    OpenVPNStatusManager m;
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    m.registerObserver(a);
    ASSERT_EQ(a->seen.size(), 1u);  // called at once, also with invalid
    EXPECT_EQ(a->seen[0].kind, Case::invalid);
    m.registerObserver(b);
    m.registerObserver(b);  // twice: every change twice
    m.updateStatus(OpenVPNManagerStatus::make(Case::connected, "s", "t"));
    m.updateStatus(OpenVPNManagerStatus::make(Case::connected, "s", "t"));  // repeats notify nobody
    // One call on registration and one for connected; the repeated status adds nothing.
    EXPECT_EQ(a->seen.size(), 2u);
    // Both registrations of b called it at once, and connected then reached it twice: 2 + 2 = 4.
    EXPECT_EQ(b->seen.size(), 4u);
    // Removes one of the two registrations, so b still gets later changes, but once each.
    m.unregisterObserver(b.get());
    m.updateStatus(OpenVPNManagerStatus::make(Case::error, "s", "t"));
    m.updateStatus(OpenVPNManagerStatus::make(Case::error, "s", "t"));  // two failures without error: once
    m.updateStatus(OpenVPNManagerStatus::make(Case::error, "s", "t", HelperErrorInfo{"d", 1, "x"}));
    // The first error and the one carrying details add one call each to the earlier four; the
    // second plain error equals the first and is dropped.
    EXPECT_EQ(b->seen.size(), 6u);
    EXPECT_EQ(a->seen.size(), 4u);
    a.reset();  // a gone observer is skipped
    m.updateStatus(OpenVPNManagerStatus::make(Case::disconnected, "s", "t"));
    EXPECT_EQ(b->seen.size(), 7u);
    EXPECT_EQ(m.status().kind, Case::disconnected);
}
