#include "Composition/AppState/ModernLocalNotificator.h"
#include "testsupport/MainQueueWait.h"

#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/NotificationServiceStandIn.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testsupport::NotificationServiceStandIn;
using namespace std::chrono_literals;

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 10s) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

class ModernLocalNotificatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = NotificationServiceStandIn::missingTools(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
    }
    std::shared_ptr<testing::RecordingLineLogger> logger = std::make_shared<testing::RecordingLineLogger>();
};

TEST_F(ModernLocalNotificatorTest, SetUpLogsTheAuthorizationAnswer) {
    struct Case {
        const char* name;
        bool withService;
        const char* linePrefix;
    };
    for (const Case c : {Case{"service answers", true, "info: [ModernLocalNotificator] Authorization granted"},
                         Case{"no service", false, "info: [ModernLocalNotificator] Authorization denied "}}) {
        SCOPED_TRACE(c.name);
        logger->clear();
        NotificationServiceStandIn standIn(c.withService);
        ModernLocalNotificator notificator(std::make_shared<platform::UserNotificationCenter>(standIn.busAddress()), logger);
        notificator.setUp();
        ASSERT_TRUE(runUntil([&] { return !logger->lines().empty(); }));
        const auto line = logger->lines().front();
        EXPECT_TRUE(line.starts_with(c.linePrefix)) << line;
        if (!c.withService) {
            EXPECT_GT(line.size(), std::string(c.linePrefix).size()) << "the bus reason is missing";
        }
    }
}

TEST_F(ModernLocalNotificatorTest, NotificationsReplaceEachOtherWithCloseThenShow) {
    NotificationServiceStandIn standIn;
    ModernLocalNotificator notificator(std::make_shared<platform::UserNotificationCenter>(standIn.busAddress()), logger);
    notificator.setUp();
    notificator.notify("Connecting to Vilnius", "Velmora is setting up a secure connection.");
    notificator.notify("Connected to Vilnius", "Your connection is protected.");
    ASSERT_TRUE(standIn.waitForCalls(2, 10s));
    auto calls = standIn.calls();
    EXPECT_EQ(calls[0]["actions"], nlohmann::json({"close_button", "Close", "show_button", "Show"}));
    EXPECT_EQ(calls[0]["summary"], "Connecting to Vilnius");
    EXPECT_EQ(calls[1]["replaces_id"], calls[0]["id"]);
    EXPECT_EQ(calls[1]["body"], "Your connection is protected.");
}

TEST_F(ModernLocalNotificatorTest, ShowButtonAndClickBringTheProgramForwardCloseDoesNot) {
    NotificationServiceStandIn standIn;
    ModernLocalNotificator notificator(std::make_shared<platform::UserNotificationCenter>(standIn.busAddress()), logger);
    int shown = 0;
    notificator.setOnShow([&] {
        EXPECT_TRUE(platform::isMainThread());
        ++shown;
    });
    notificator.setUp();
    notificator.notify("Disconnected", "Your connection is no longer protected by Velmora.");
    ASSERT_TRUE(standIn.waitForCalls(1, 10s));
    std::uint32_t id = standIn.calls()[0]["id"];
    standIn.invokeAction(id, "close_button");
    standIn.invokeAction(id, "show_button");
    ASSERT_TRUE(runUntil([&] { return shown == 1; }));
    standIn.invokeAction(id, "default");
    ASSERT_TRUE(runUntil([&] { return shown == 2; }));
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(shown, 2);
}

} // namespace
} // namespace velmora
