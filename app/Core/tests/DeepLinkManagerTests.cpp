#include "Core/DeepLinks/DeepLinkManager.h"
#include "Core/NotificationNames.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class DeepLinkManagerTest : public ::testing::Test {
protected:
    DeepLinkManagerTest() {
        manager->onRegainFocus = [this] { ++focusCalls; };
        token = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::authCallbackReceived, [this](const platform::Notification& n) {
                posts.push_back(n.userInfo);
            });
    }

    void launch() {
        manager->didFinishLaunching();
        platform::RunLoop::drainMainQueue();
    }

    std::optional<std::string> entry(size_t post, const std::string& key) const {
        if (!posts.at(post)) return std::nullopt;
        return posts.at(post)->get<std::string>(key);
    }

    std::shared_ptr<velmora::testing::RecordingLineLogger> logger = std::make_shared<velmora::testing::RecordingLineLogger>();
    std::shared_ptr<DeepLinkManager> manager = std::make_shared<DeepLinkManager>(logger);
    int focusCalls = 0;
    std::vector<std::optional<platform::UserInfo>> posts;
    platform::ObserverToken token;
};

TEST_F(DeepLinkManagerTest, QueuedUntilLaunchFinishes) {
    manager->handle({"velmora://auth?exchange_token=A"});
    EXPECT_EQ(focusCalls, 0);
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(manager->openURLsAfterLaunch().size(), 1u);

    manager->didFinishLaunching();
    // The launch step waits for the next turn of the main queue.
    manager->handle({"velmora://auth?exchange_token=B"});
    EXPECT_TRUE(posts.empty());
    platform::RunLoop::drainMainQueue();

    EXPECT_EQ(focusCalls, 1);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(entry(0, "exchange_token"), "A");
    EXPECT_EQ(entry(1, "exchange_token"), "B");
    EXPECT_TRUE(manager->openURLsAfterLaunch().empty());
    EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                   "info: [DeepLinkManager] the app has not finished launching yet",
                                   "info: [DeepLinkManager] did finish launching",
                                   "info: [DeepLinkManager] the app has not finished launching yet",
                                   "info: [DeepLinkManager] will handle action: auth",
                                   "info: [DeepLinkManager] will handle action: auth",
                               }));
}

TEST_F(DeepLinkManagerTest, CallbackPayloads) {
    launch();
    struct Case {
        std::string url;
        bool posts;
        std::optional<std::map<std::string, std::string>> userInfo;
    };
    using Map = std::map<std::string, std::string>;
    const std::vector<Case> cases = {
        {"velmora://auth?exchange_token=A&exchange_token=B", true, Map{{"exchange_token", "B"}}},
        {"velmora://auth?exchange_token", true, Map{}},
        {"velmora://auth?exchange_token=A&exchange_token", true, Map{}},
        {"velmora://auth", true, std::nullopt},
        {"velmora://auth?t=a+b", true, Map{{"t", "a+b"}}},
        {"velmora://auth?t=a%2Bb&u=%C3%A9", true, Map{{"t", "a+b"}, {"u", "\xC3\xA9"}}},
        {"velmora://Auth?exchange_token=A", false, std::nullopt},
        {"velmora://AUTH", false, std::nullopt},
        {"velmora://login?exchange_token=A", false, std::nullopt},
        {"velmora:auth?exchange_token=A", false, std::nullopt},
        {"velmora://auth?t=%zz", false, std::nullopt},
    };
    for (const auto& c : cases) {
        posts.clear();
        logger->clear();
        manager->handle({c.url});
        ASSERT_EQ(posts.size(), c.posts ? 1u : 0u) << c.url;
        if (c.posts) {
            EXPECT_EQ(posts[0].has_value(), c.userInfo.has_value()) << c.url;
            if (posts[0] && c.userInfo) {
                EXPECT_EQ(posts[0]->size(), c.userInfo->size()) << c.url;
                for (const auto& [key, value] : *c.userInfo) EXPECT_EQ(posts[0]->get<std::string>(key), value) << c.url;
            }
            EXPECT_EQ(logger->lines(), std::vector<std::string>{"info: [DeepLinkManager] will handle action: auth"});
        } else {
            EXPECT_EQ(logger->lines(),
                      std::vector<std::string>{"error: [DeepLinkManager] did fail to retrieve action from url: " +
                                               c.url.substr(0, c.url.find('?'))})
                << c.url;
        }
    }
}

TEST_F(DeepLinkManagerTest, SeveralURLsInOneHandOver) {
    launch();
    manager->handle({"velmora://auth?exchange_token=1", "velmora://other", "velmora://auth?exchange_token=2"});
    EXPECT_EQ(focusCalls, 1);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(entry(0, "exchange_token"), "1");
    EXPECT_EQ(entry(1, "exchange_token"), "2");
    EXPECT_EQ(logger->count("error: [DeepLinkManager] did fail to retrieve action from url: velmora://other"), 1u);
}

TEST(QueryItemsDictionaryTest, Table) {
    using Map = std::map<std::string, std::string>;
    const std::vector<std::pair<std::string, std::optional<Map>>> cases = {
        {"velmora://auth", std::nullopt},
        {"velmora://auth?", Map{}},
        {"velmora://auth?a=1&b=2&a=3", Map{{"a", "3"}, {"b", "2"}}},
        {"velmora://auth?a=1&a", Map{}},
        {"velmora://auth?a&a=1", Map{{"a", "1"}}},
        {"velmora://auth?a=", Map{{"a", ""}}},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(queryItemsDictionary(url), expected) << url;
}

} // namespace
