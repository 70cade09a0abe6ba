#include "UI/Screens/LiveChat/Logic/LiveChat.h"
#include "UI/Screens/LiveChat/Logic/LiveChatError.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class FixedConfig final : public LiveChatConfigProvider {
public:
    Config chatConfig() const override { return config; }
    Config config{"1234", "7", "Ada Lovelace", "ada+chat@example.org"};
};

// Waits for the provider's completion, which runs on the session's queue.
class Answer {
public:
    LiveChatURLProvider::Completion completion() {
        return [this](LiveChatURLProvider::Result result) {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            changed_.notify_all();
        };
    }
    LiveChatURLProvider::Result wait(size_t count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return results_.size() >= count; });
        return results_.size() >= count ? results_[count - 1] : LiveChatURLProvider::Result{};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LiveChatURLProvider::Result> results_;
};

std::optional<LiveChatError> chatError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LiveChatException& e) {
        return e.error;
    } catch (...) {
    }
    return std::nullopt;
}

class LiveChatURLTest : public ::testing::Test {
protected:
    std::shared_ptr<LiveChatURLProvider> provider() {
        return std::make_shared<LiveChatURLProvider>(config, session, service.url("/app/mobile/urls.json"));
    }
    testsupport::LoopbackHttpService service;
    std::shared_ptr<FixedConfig> config = std::make_shared<FixedConfig>();
    std::shared_ptr<platform::HttpSession> session = std::make_shared<platform::HttpSession>();
};

TEST_F(LiveChatURLTest, TemplateIsFetchedOnceAndFilledIn) {
    service.respond("GET", "/app/mobile/urls.json",
                    testsupport::ScriptedResponse::json(
                        200, R"({"chat_url":"chat.example/{%license%}/page?license={%license%}&group={%group%}"})"));
    auto chat = provider();
    Answer answer;
    chat->fetch(std::nullopt, answer.completion());
    auto first = answer.wait();
    ASSERT_TRUE(first.isSuccess());
    EXPECT_EQ(*first.url,
              "https://chat.example/1234/page?license=1234&group=7&native_platform=ios&name=Ada%20Lovelace"
              "&email=ada%2Bchat%40example.org");
    chat->fetch(LiveChatURLProvider::Parameters{{"a&b", "c=d"}, {"plan", "pro"}}, answer.completion());
    auto second = answer.wait(2);
    ASSERT_TRUE(second.isSuccess());
    // The ampersand's first-pass "%26" is encoded once more: "%2526".
    EXPECT_NE(second.url->find("&params=a%2526b%3Dc%253Dd%26plan%3Dpro"), std::string::npos) << *second.url;
    EXPECT_EQ(service.requestCount("/app/mobile/urls.json"), 1u) << "the template is cached";
}

TEST_F(LiveChatURLTest, AMemberWithoutNameOrEmailAndACraftedName) {
    service.respond("GET", "/app/mobile/urls.json",
                    testsupport::ScriptedResponse::json(200, R"({"chat_url":"chat.example/?license={%license%}"})"));
    config->config.name = "";
    config->config.email = "";
    auto chat = provider();
    Answer answer;
    chat->fetch(std::nullopt, answer.completion());
    EXPECT_EQ(*answer.wait().url, "https://chat.example/?license=1234&native_platform=ios");

    config->config.name = "Eve&group=1+x";
    chat->fetch(std::nullopt, answer.completion());
    EXPECT_EQ(*answer.wait(2).url, "https://chat.example/?license=1234&native_platform=ios&name=Eve%26group%3D1%2Bx")
        << "a name cannot add parameters";
}

TEST_F(LiveChatURLTest, FailuresAndRefetch) {
    service.enqueue("GET", "/app/mobile/urls.json", testsupport::ScriptedResponse::json(200, R"({"other":1})"));
    service.enqueue("GET", "/app/mobile/urls.json", testsupport::ScriptedResponse::json(200, "not json"));
    service.enqueue("GET", "/app/mobile/urls.json", testsupport::ScriptedResponse::json(200, R"({"chat_url":"ok.example/?x=1"})"));
    auto chat = provider();
    Answer answer;
    chat->fetch(std::nullopt, answer.completion());
    auto missing = answer.wait(1);
    EXPECT_FALSE(missing.isSuccess());
    EXPECT_EQ(chatError(missing.error), LiveChatError::invalidJSON);
    chat->fetch(std::nullopt, answer.completion());
    auto garbage = answer.wait(2);
    EXPECT_FALSE(garbage.isSuccess());
    EXPECT_TRUE(garbage.error) << "the parse error";
    EXPECT_FALSE(chat->templateURL());
    chat->fetch(std::nullopt, answer.completion());
    EXPECT_TRUE(answer.wait(3).isSuccess());
    EXPECT_EQ(service.requestCount("/app/mobile/urls.json"), 3u) << "each failure fetched again";
}

class RecordingHost final : public LiveChatScriptHost, public LiveChatWindowHost, public LiveChatDelegate {
public:
    void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion) override {
        scripts.push_back(script);
        completion(std::nullopt);
    }
    void closeChatWindow() override { events.push_back("close"); }
    void restoreLastKeyWindow() override { events.push_back("restore"); }
    void didReceiveMessage(const LiveChatMessage& message) override { events.push_back("message " + message.id); }
    std::vector<std::string> scripts;
    std::vector<std::string> events;
};

class LiveChatBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_shared<platform::UserDefaults>(home.path() / "chat-defaults.json");
        counter = std::make_shared<LiveChatUnreadMessagesCounter>(defaults);
        bridge = std::make_shared<LiveChatWebBridge>();
        chat = std::make_shared<LiveChat>(nullptr, bridge, counter, host);
        bridge->webView = host;
        bridge->delegate = chat;
        chat->delegate = host;
    }
    static nlohmann::json message(const std::string& id, nlohmann::json timestamp) {
        return {{"messageType", "newMessage"}, {"text", "Hello"}, {"id", id}, {"timestamp", timestamp},
                {"author", {{"name", "Agent"}}}};
    }
    testsupport::TempHome home;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<LiveChatUnreadMessagesCounter> counter;
    std::shared_ptr<LiveChatWebBridge> bridge;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<LiveChat> chat;
};

TEST_F(LiveChatBridgeTest, ScriptsWaitForThePageAndUnknownMessagesDoNotWakeIt) {
    bridge->send(LiveChatWebBridge::blurScript);
    bridge->handleMessage({{"messageType", "somethingElse"}});
    bridge->handleMessage({{"text", "no type"}});
    EXPECT_TRUE(host->scripts.empty());
    EXPECT_FALSE(bridge->isWebAppActive());
    bridge->handleMessage(message("m1", "1700000000.5"));
    EXPECT_EQ(host->scripts, std::vector<std::string>{"LiveChatWidget_emitBlur();"});
    bridge->send("second();");
    EXPECT_EQ(host->scripts.size(), 2u) << "once active, scripts go at once";
}

TEST_F(LiveChatBridgeTest, MessageParsing) {
    struct Row {
        const char* what;
        nlohmann::json body;
        bool passed;
    };
    const std::vector<Row> rows{
        {"decimal text with a fraction", message("a", "1700000000.25"), true},
        {"a number", message("b", 1700000000), true},
        {"leading blank", message("c", " 1700000000"), false},
        {"not a number", message("d", "soon"), false},
        {"no author name", {{"messageType", "newMessage"}, {"text", "x"}, {"id", "e"}, {"timestamp", 1}, {"author", {}}},
         false},
        {"id not a text",
         {{"messageType", "newMessage"}, {"text", "x"}, {"id", 5}, {"timestamp", 1}, {"author", {{"name", "A"}}}},
         false},
    };
    for (const auto& row : rows) {
        host->events.clear();
        bridge->handleMessage(row.body);
        EXPECT_EQ(!host->events.empty(), row.passed) << row.what;
    }
}

TEST_F(LiveChatBridgeTest, CounterPassesOnlyNewMessagesAndClosingMarksThemRead) {
    std::vector<int> counts;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        LiveChatUnreadMessagesCounter::countChangedNotification, [&](const platform::Notification& n) {
            counts.push_back(n.userInfo->get<int>(LiveChatUnreadMessagesCounter::counterValueKey).value_or(-1));
        });
    bridge->handleMessage(message("m1", 1));
    bridge->handleMessage(message("m1", 1));
    bridge->handleMessage(message("m2", 1));
    EXPECT_EQ(host->events, (std::vector<std::string>{"message m1", "message m2"}));
    bridge->handleMessage({{"messageType", "hideChatWindow"}});
    EXPECT_EQ(host->events.back(), "restore");
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 2, 0})) << "the read list's size, then 0";
    EXPECT_FALSE(counter->registerUnread("m1")) << "already read";
    EXPECT_TRUE(counter->registerUnread("m3"));
    defaults->set(LiveChatUnreadMessagesCounter::unreadMessagesKey, std::string("not an array"));
    EXPECT_TRUE(counter->identifiers(LiveChatUnreadMessagesCounter::unreadMessagesKey).empty());
}

} // namespace
} // namespace velmora::testing
