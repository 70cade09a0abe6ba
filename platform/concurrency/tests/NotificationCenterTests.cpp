/*
 * Checks who hears a posted notification, on which thread and for how long. Observers without a
 * queue run inside post(), so their effects are read straight after it; one with a queue needs the
 * main queue pumped. A registration lasts as long as its token or its target object.
 */
#include "platform/concurrency/NotificationCenter.h"
#include "testsupport/MainQueueWait.h"
#include "platform/concurrency/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(NotificationCenterTest, DeliversSynchronouslyToMatchingNamesInOrder) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto a = center.addObserver("twoFactorAuthMethodsDidChangeNotficationKey", [&](const Notification&) { seen.push_back("a"); });
    auto b = center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
    center.post("twoFactorAuthMethodsDidChangeNotificationKey");  // a different name: only the catch-all hears it
    center.post("twoFactorAuthMethodsDidChangeNotficationKey");
    EXPECT_EQ(seen, (std::vector<std::string>{"all:twoFactorAuthMethodsDidChangeNotificationKey", "a",
                                              "all:twoFactorAuthMethodsDidChangeNotficationKey"}));
}

TEST(NotificationCenterTest, UserInfoValuesAreTyped) {
    NotificationCenter center;
    std::optional<UserInfo> got;
    auto token = center.addObserver("n", [&](const Notification& n) { got = n.userInfo; });
    center.post("n", {}, UserInfo{{"count", 3}, {"name", std::string("x")}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->get<int>("count"), 3);
    // Asking for the wrong type gives an empty result, not a conversion.
    EXPECT_FALSE(got->get<std::string>("count"));
    EXPECT_EQ(got->get<std::string>("name"), "x");
    EXPECT_FALSE(got->get<int>("missing"));
    // Posted without user info, so the handler overwrites the earlier map with an empty optional.
    center.post("n");
    EXPECT_FALSE(got.has_value());
}

TEST(NotificationCenterTest, TokenRemovalAndTargetLifetime) {
    NotificationCenter center;
    int calls = 0;
    {
        // The token dies with this block, so the second post finds no observer and calls stays at
        // 1.
        auto token = center.addObserver("n", [&](const Notification&) { calls++; });
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);

    struct Target { int hits = 0; };
    auto target = std::make_shared<Target>();
    // No token is kept here: the registration follows the life of target.
    center.addObserver<Target>(target, "n", [](Target& t, const Notification&) { t.hits++; });
    center.post("n");
    EXPECT_EQ(target->hits, 1);
    target.reset();
    center.post("n");
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, QueueObserverRunsOnItsQueue) {
    NotificationCenter center;
    std::atomic<bool> onMain{false};
    auto token = center.addObserver("n", DispatchQueue::main(), [&](const Notification&) { onMain = isMainThread(); });
    // Posted from another thread, so onMain can become true only if the handler moved to the main
    // queue.
    std::thread([&] { center.post("n"); }).join();
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return onMain.load(); }, 10s));
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhilePosting) {
    NotificationCenter center;
    int calls = 0;
    // Declared before the observer so that the handler can capture it; the handler first runs in
    // post(), when the token has been assigned.
    ObserverToken token;
    token = center.addObserver("n", [&](const Notification&) {
        calls++;
        token.remove();
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, 1);
}
