/*
 * Pins down the value rules that the network observers depend on: when two network statuses are
 * equal, how they are described, and how network and workspace statuses are read back from a
 * notification. A payload that is missing or of another type reads as nullopt.
 */
#include "Core/NotificationNames.h"
#include "VPN/NetworkStatus.h"
#include "VPN/WorkspaceStatus.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

TEST(NetworkStatusTest, EqualityFollowsTheWiFiName) {
    const std::vector<NetworkStatus> all = {NetworkStatus::reachable("home"), NetworkStatus::reachable("office"),
                                            NetworkStatus::reachable(), NetworkStatus::unknown(),
                                            NetworkStatus::notReachable()};
    // Compares all 25 ordered pairs: a status equals itself and differs from the other four, so a
    // nameless reachable status is distinct from a named one.
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = 0; j < all.size(); ++j) EXPECT_EQ(all[i] == all[j], i == j) << i << " " << j;
    }
    EXPECT_EQ(NetworkStatus::reachable("home"), NetworkStatus::reachable("home"));
    // A default-constructed status must be unknown, not "not reachable".
    EXPECT_EQ(NetworkStatus(), NetworkStatus::unknown());
}

TEST(NetworkStatusTest, DescriptionNeverPrintsTheName) {
    EXPECT_EQ(NetworkStatus::reachable("secret-net").description(), "Reachable over Wi-Fi");
    EXPECT_EQ(NetworkStatus::reachable().description(), "Reachable");
    EXPECT_EQ(NetworkStatus::unknown().description(), "Unknown");
    EXPECT_EQ(NetworkStatus::notReachable().description(), "Not reachable");
}

TEST(NetworkStatusTest, NotificationPayloads) {
    platform::Notification withStatus{NotificationName::networkStatusDidChangeNotificationKey, {},
                                      networkStatusUserInfo(NetworkStatus::reachable("x"))};
    EXPECT_EQ(networkStatus(withStatus), NetworkStatus::reachable("x"));
    // The value is a string where a NetworkStatus is expected, so the reader must check the type
    // and give nullopt.
    platform::Notification wrongType{NotificationName::networkStatusDidChangeNotificationKey, {},
                                     platform::UserInfo{{"network-status", std::string("reachable")}}};
    EXPECT_EQ(networkStatus(wrongType), std::nullopt);
    platform::Notification none{NotificationName::networkStatusDidChangeNotificationKey, {}, std::nullopt};
    EXPECT_EQ(networkStatus(none), std::nullopt);

    // The workspace status travels as the notification's object, with no user info, whereas the
    // network status sits in the user info.
    platform::Notification asleep{NotificationName::workspaceStatusDidChange, WorkspaceStatus::asleep, std::nullopt};
    EXPECT_EQ(workspaceStatus(asleep), WorkspaceStatus::asleep);
    platform::Notification other{NotificationName::workspaceStatusDidChange, 1, std::nullopt};
    EXPECT_EQ(workspaceStatus(other), std::nullopt);
}

} // namespace
} // namespace velmora::testing
