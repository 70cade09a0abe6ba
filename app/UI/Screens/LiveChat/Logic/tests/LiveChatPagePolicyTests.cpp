#include "UI/Screens/LiveChat/Logic/LiveChatError.h"
#include "UI/Screens/LiveChat/Logic/LiveChatPagePolicy.h"

#include "platform/http/HttpError.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using End = LiveChatPagePolicy::LoadEnd;
using Action = LiveChatPagePolicy::LoadOutcome::Action;

TEST(LiveChatPagePolicyTest, LoadEndsAndTheOverlay) {
    struct Row {
        const char* what;
        End end;
        Action action;
        std::string text;
    };
    const std::vector<Row> rows{
        {"loaded", {End::Status::succeeded, End::Domain::none, 0, ""}, Action::hideOverlay, ""},
        {"the engine's error page shown", {End::Status::succeeded, End::Domain::none, 0, "", true}, Action::keepOverlay,
         ""},
        {"stopped", {End::Status::stopped, End::Domain::none, 0, ""}, Action::keepOverlay, ""},
        {"aborted (a cancelled load)", {End::Status::failed, End::Domain::other, -3, "net::ERR_ABORTED"},
         Action::keepOverlay, ""},
        {"refused", {End::Status::failed, End::Domain::connection, -102, "Connection refused"}, Action::showError,
         "Connection refused"},
        {"untrusted certificate", {End::Status::failed, End::Domain::certificate, -202, "Bad certificate"},
         Action::showError, "Bad certificate"},
        {"error status, page shown", {End::Status::failed, End::Domain::httpStatusCode, 404, "Not Found"},
         Action::logFailure, "[LiveChatViewController] WebView did fail navigation with error: Not Found"},
    };
    for (const auto& row : rows) {
        auto outcome = LiveChatPagePolicy::loadOutcome(row.end);
        EXPECT_EQ(outcome.action, row.action) << row.what;
        EXPECT_EQ(outcome.text, row.text) << row.what;
    }
}

TEST(LiveChatPagePolicyTest, AddressFailureText) {
    EXPECT_EQ(LiveChatPagePolicy::addressFailureMessage(nullptr), "Error: ");
    EXPECT_EQ(LiveChatPagePolicy::addressFailureMessage(
                  std::make_exception_ptr(LiveChatException(LiveChatError::invalidJSON))),
              "Error: The chat configuration is not valid");
    EXPECT_EQ(LiveChatPagePolicy::addressFailureMessage(std::make_exception_ptr(42)), "Error: ")
        << "a failure without a description";
}

TEST(LiveChatPagePolicyTest, OnlyWebAndMailLinksLeaveForTheDesktop) {
    for (const char* scheme : {"https", "HTTP", "mailto"}) EXPECT_TRUE(LiveChatPagePolicy::opensInBrowser(scheme)) << scheme;
    for (const char* scheme : {"file", "javascript", "ssh", "velmora", "data", ""}) {
        EXPECT_FALSE(LiveChatPagePolicy::opensInBrowser(scheme)) << scheme;
    }
}

TEST(LiveChatPagePolicyTest, OnlyDictionariesAreMessages) {
    EXPECT_TRUE(LiveChatPagePolicy::messageBody(R"({"messageType":"hideChatWindow"})"));
    for (const char* text : {"[1,2]", "\"newMessage\"", "3", "null", "{broken", ""}) {
        EXPECT_FALSE(LiveChatPagePolicy::messageBody(text)) << text;
    }
}

} // namespace
} // namespace velmora::testing
