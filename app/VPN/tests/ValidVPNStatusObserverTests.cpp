#include "VPN/ValidVPNStatusObserver.h"
#include "VPN/tests/ConnectionTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;

class ValidVPNStatusObserverTest : public ::testing::Test {
protected:
    ValidVPNStatusObserverTest() { observer = std::make_shared<ValidVPNStatusObserver>(road.manager, appLog); }

    void post(std::optional<VPNStatus> status) {
        platform::UserInfo info;
        if (status) info.set(NotificationUserInfoKey::vpnStatus, *status);
        platform::NotificationCenter::defaultCenter().post(NotificationName::vpnStatusDidChangeNotification, {}, info);
    }

    ConnectionRoad road;
    std::shared_ptr<RecordingLogger> appLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<ValidVPNStatusObserver> observer;
};

TEST_F(ValidVPNStatusObserverTest, OnlyTheLatestWaiterIsServedOnceByTheFirstValidStatus) {
    std::vector<std::string> calls;
    observer->waitForValidStatus([&](const VPNStatus& s) { calls.push_back("first " + s.description()); });
    observer->waitForValidStatus([&](const VPNStatus& s) { calls.push_back("second " + s.description()); });
    post(std::nullopt);
    post(VPNStatus::invalid());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(observer->isWaiting());
    EXPECT_EQ(appLog->texts("info"),
              (std::vector<std::string>{
                  "[ValidVPNStatusObserver] Got VPN status change notification but the current status is not present. "
                  "Ignoring this notification.",
                  "[ValidVPNStatusObserver] Got VPN status change notification but the current status is invalid. "
                  "Ignoring this notification."}));
    post(VPNStatus::disconnected());
    post(VPNStatus::connecting(1, "a", "h", ServerProtocol::ikev2));
    EXPECT_EQ(calls, std::vector<std::string>{"second " + VPNStatus::disconnected().description()});
    EXPECT_FALSE(observer->isWaiting());

    // A status broadcast by the real manager serves a new wait.
    observer->waitForValidStatus([&](const VPNStatus& s) { calls.push_back("third " + s.description()); });
    road.ike->report(VPNStatus::disconnected());
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ValidVPNStatusObserverTest, MissingProfilesAreCreatedWhenCredentialsAreStored) {
    struct Case {
        bool ikeSet, ferrowaveSet, credentials;
        size_t creations;
    };
    const std::vector<Case> cases = {
        {true, true, true, 0},
        {true, false, true, 1},
        {false, true, true, 1},
        {false, false, false, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ConnectionRoad r;
        r.signIn(c.credentials);
        r.ike->profileSet = c.ikeSet;
        r.ferrowave->profileSet = c.ferrowaveSet;
        auto waiter = std::make_shared<ValidVPNStatusObserver>(r.manager, appLog);
        waiter->waitForValidStatus([](const VPNStatus&) {});
        EXPECT_EQ(r.ike->profileConfigs.size(), c.creations) << "case " << i;
        EXPECT_EQ(r.ferrowave->profileConfigs.size(), c.creations) << "case " << i;
        EXPECT_TRUE(r.openVPN->profileConfigs.empty());
    }
}

} // namespace
} // namespace velmora::testing
