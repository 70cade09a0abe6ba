#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;

TEST(NotificationNamesTest, FortyTwoDistinctNamesInTableOrder) {
    const auto& names = NotificationName::all();
    ASSERT_EQ(names.size(), 42u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 42u);
    EXPECT_EQ(names.front(), "didLoginNotificationKey");
    EXPECT_EQ(names.back(), "tunnelLocalNetworkTrafficDidChangeKey");
}

TEST(NotificationNamesTest, TextsKeepTheirMisspellings) {
    EXPECT_STREQ(NotificationName::twoFactorAuthMethodsDidChangeNotficationKey, "twoFactorAuthMethodsDidChangeNotficationKey");
    EXPECT_STREQ(NotificationName::threatBlockDNSServersDidChangeNotficationKey,
                 "threatBlockDNSServersDidChangeNotficationKey");
    EXPECT_STREQ(NotificationName::didBecameCompliantKey, "didBecameCompliantKey");
    EXPECT_STREQ(NotificationName::didBecameNotCompliantKey, "didBecameNotCompliantKey");
    EXPECT_STREQ(NotificationName::vpnStatusDidChangeNotification, "vpnStatusDidChangeNotification");
    EXPECT_STREQ(NotificationUserInfoKey::vpnStatus, "vpnStatus");
    EXPECT_STREQ(NotificationUserInfoKey::networkStatus, "network-status");
    EXPECT_STREQ(NotificationUserInfoKey::distance, "distanceKey");
}

TEST(NotificationNamesTest, CorrectlySpelledNameReachesNoObserverOfTheMisspelledOne) {
    auto& center = platform::NotificationCenter::defaultCenter();
    int received = 0;
    auto token = center.addObserver(NotificationName::twoFactorAuthMethodsDidChangeNotficationKey,
                                    [&](const platform::Notification&) { ++received; });
    center.post("twoFactorAuthMethodsDidChangeNotificationKey");
    EXPECT_EQ(received, 0);
    center.post(NotificationName::twoFactorAuthMethodsDidChangeNotficationKey);
    EXPECT_EQ(received, 1);
}

TEST(NotificationNamesTest, DistanceEntryMayBeMissingOrEmpty) {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<std::optional<double>> distances;
    auto token = center.addObserver(NotificationName::userLocationDidChangeNotificationKey,
                                    [&](const platform::Notification& n) {
                                        std::optional<double> distance;
                                        if (n.userInfo) {
                                            distance = n.userInfo->get<std::optional<double>>(NotificationUserInfoKey::distance)
                                                           .value_or(std::nullopt);
                                        }
                                        distances.push_back(distance);
                                    });
    center.post(NotificationName::userLocationDidChangeNotificationKey);
    center.post(NotificationName::userLocationDidChangeNotificationKey, {},
                platform::UserInfo{{NotificationUserInfoKey::distance, std::optional<double>()}});
    center.post(NotificationName::userLocationDidChangeNotificationKey, {},
                platform::UserInfo{{NotificationUserInfoKey::distance, std::optional<double>(1250.5)}});
    ASSERT_EQ(distances.size(), 3u);
    EXPECT_FALSE(distances[0]);
    EXPECT_FALSE(distances[1]);
    EXPECT_EQ(distances[2], 1250.5);
}
