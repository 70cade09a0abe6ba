#include "platform/desktop/UserNotificationCenter.h"
#include "testsupport/MainQueueWait.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/NotificationServiceStandIn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

using platform::NotificationRequest;
using platform::UserNotificationCenter;
using testsupport::NotificationServiceStandIn;
using namespace std::chrono_literals;

// Completions and handlers are expected on the main thread, which the test body itself occupies,
// so a plain blocking wait would keep them from running. A false result means the limit passed
// first, which is why callers assert on it.
bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 10s) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

class UserNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine without the tools
        // reports a skip, not a failure.
        if (auto missing = NotificationServiceStandIn::missingTools(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
    }

    // No request here names "other"; its button turning up in a call would mean the lookup by
    // identifier went wrong.
    static void categories(UserNotificationCenter& center) {
        center.setNotificationCategories({{"modern_category_identifier", {{"close_button", "Close"}, {"show_button", "Show"}}},
                                          {"other", {{"x", "X"}}}});
    }
};

TEST_F(UserNotificationCenterTest, AuthorizationFollowsWhetherTheServiceAnswers) {
    struct Case {
        const char* name;
        bool withService;
        bool granted;
    };
    for (const Case c : {Case{"service on the bus", true, true}, Case{"bus without the service", false, false}}) {
        SCOPED_TRACE(c.name);
        NotificationServiceStandIn standIn(c.withService);
        UserNotificationCenter center(standIn.busAddress());
        // Empty means not answered yet, which a plain bool could not tell apart from a denial.
        std::optional<bool> granted;
        std::optional<std::string> error;
        bool onMain = false;
        center.requestAuthorization([&](bool g, std::optional<std::string> e) {
            onMain = platform::isMainThread();
            granted = g;
            error = std::move(e);
        });
        ASSERT_TRUE(runUntil([&] { return granted.has_value(); }));
        EXPECT_TRUE(onMain);
        EXPECT_EQ(*granted, c.granted);
        // An error must come exactly with a denial: the first case expects true and no error, the
        // second false and an error.
        EXPECT_EQ(error.has_value(), !c.granted);
        if (error) {
            EXPECT_NE(error->find("org.freedesktop.Notifications"), std::string::npos) << *error;
        }
    }
}

TEST_F(UserNotificationCenterTest, NoBusDeniesWithTheReason) {
    UserNotificationCenter center("unix:path=/nonexistent/velmora-no-bus");
    std::optional<std::string> error;
    bool answered = false;
    center.requestAuthorization([&](bool granted, std::optional<std::string> e) {
        answered = true;
        EXPECT_FALSE(granted);
        error = std::move(e);
    });
    ASSERT_TRUE(runUntil([&] { return answered; }));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("session bus"), std::string::npos) << *error;

    // The outer optional says whether the completion ran, the inner one whether it brought an
    // error. A success would leave the outer set and the inner empty.
    std::optional<std::optional<std::string>> added;
    center.add({"r", "t", "b", ""}, [&](std::optional<std::string> e) { added = std::move(e); });
    ASSERT_TRUE(runUntil([&] { return added.has_value(); }));
    EXPECT_TRUE(added->has_value());  // a failure, not a silent success
}

TEST_F(UserNotificationCenterTest, NotifyCarriesTheCategoryButtonsAndReplacesUnderOneIdentifier) {
    NotificationServiceStandIn standIn;
    UserNotificationCenter center(standIn.busAddress(), "Velmora");
    categories(center);
    int completions = 0;
    auto done = [&](std::optional<std::string> error) {
        EXPECT_FALSE(error) << *error;
        ++completions;
    };
    // Nothing waits between the three adds, so the replacement has to work before the caller has
    // seen the first one complete.
    center.add({"modern_request_identifier", "Connected to Vilnius", "You are protected", "modern_category_identifier"}, done);
    center.add({"modern_request_identifier", "Disconnected", "Not protected", "modern_category_identifier"}, done);
    center.add({"another", "Plain", "No buttons", "unknown_category"}, done);
    ASSERT_TRUE(runUntil([&] { return completions == 3; }));
    // The calls are indexed up to 2 below, so the service must have recorded all three first.
    ASSERT_TRUE(standIn.waitForCalls(3, 5s));

    auto calls = standIn.calls();
    EXPECT_EQ(calls[0]["app_name"], "Velmora");
    EXPECT_EQ(calls[0]["replaces_id"], 0);
    EXPECT_EQ(calls[0]["summary"], "Connected to Vilnius");
    EXPECT_EQ(calls[0]["body"], "You are protected");
    // Buttons travel as one flat list, identifier then label, in the order the category declared
    // them.
    EXPECT_EQ(calls[0]["actions"], nlohmann::json({"close_button", "Close", "show_button", "Show"}));
    EXPECT_EQ(calls[0]["expire_timeout"], -1);
    // The second one replaces the first.
    EXPECT_EQ(calls[1]["replaces_id"], calls[0]["id"]);
    EXPECT_EQ(calls[1]["summary"], "Disconnected");
    // Another identifier is a notification of its own, without buttons of an unknown category.
    EXPECT_EQ(calls[2]["replaces_id"], 0);
    // An explicit empty array, since a default-constructed json value is null and would not
    // compare equal.
    EXPECT_EQ(calls[2]["actions"], nlohmann::json::array());
}

TEST_F(UserNotificationCenterTest, ActionsAndClosingArriveOnTheMainQueue) {
    NotificationServiceStandIn standIn;
    UserNotificationCenter center(standIn.busAddress());
    categories(center);
    std::vector<std::string> events;
    bool allOnMain = true;
    center.setActionHandler([&](const std::string& request, const std::string& action) {
        allOnMain = allOnMain && platform::isMainThread();
        events.push_back("action " + request + " " + action);
    });
    center.setClosedHandler([&](const std::string& request, std::uint32_t reason) {
        allOnMain = allOnMain && platform::isMainThread();
        events.push_back("closed " + request + " " + std::to_string(reason));
    });
    bool added = false;
    center.add({"modern_request_identifier", "T", "B", "modern_category_identifier"},
               [&](std::optional<std::string>) { added = true; });
    ASSERT_TRUE(runUntil([&] { return added; }));
    ASSERT_TRUE(standIn.waitForCalls(1, 5s));
    std::uint32_t id = standIn.calls()[0]["id"];

    standIn.invokeAction(id, "show_button");
    ASSERT_TRUE(runUntil([&] { return events.size() == 1; }));
    // Only one notification exists here, so this id belongs to no request and must produce no
    // event.
    standIn.invokeAction(id + 100, "show_button");  // someone else's notification
    standIn.close(id, 2);
    ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
    // The predicate never holds, so this runs the queue for the full 200 ms, giving a stray event
    // time to arrive before the exact comparison. Its false result is expected and ignored.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(events, (std::vector<std::string>{"action modern_request_identifier show_button",
                                                "closed modern_request_identifier 2"}));
    EXPECT_TRUE(allOnMain);

    // Once closed, the next notification under the identifier is a new one.
    added = false;
    center.add({"modern_request_identifier", "Again", "B", "modern_category_identifier"},
               [&](std::optional<std::string>) { added = true; });
    ASSERT_TRUE(runUntil([&] { return added; }));
    ASSERT_TRUE(standIn.waitForCalls(2, 5s));
    // While the first was still open, a second add would carry its id here; after the close it
    // must be 0.
    EXPECT_EQ(standIn.calls()[1]["replaces_id"], 0);
}

} // namespace
