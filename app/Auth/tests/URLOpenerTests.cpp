#include "Auth/URLOpener.h"
#include "testsupport/MainQueueWait.h"

#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velmora {
namespace {

TEST(XdgURLOpenerTest, HandsOnlyWebAddressesToXdgOpenAsOneArgument) {
    std::mutex mutex;
    std::vector<std::vector<std::string>> runs;
    XdgURLOpener opener([&](const std::vector<std::string>& argv) {
        std::lock_guard lock(mutex);
        runs.push_back(argv);
        return argv[1].find("fail") == std::string::npos ? 0 : 4;
    });
    std::vector<std::pair<std::string, bool>> results;
    for (std::string url : {"https://sso.example/a?b=1&c=2", "https://sso.example/fail", "file:///etc/passwd",
                            "javascript:alert(1)", "https://x.example/ --help", "-https://x"}) {
        opener.open(url, [&results, url](bool opened) { results.emplace_back(url, opened); });
    }
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return results.size() == 6; }, std::chrono::seconds(20)));
    std::lock_guard lock(mutex);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& argv : runs) {
        ASSERT_EQ(argv.size(), 2u);
        EXPECT_EQ(argv[0], "xdg-open");
    }
    for (const auto& [url, opened] : results) {
        EXPECT_EQ(opened, url == "https://sso.example/a?b=1&c=2") << url;
    }
}

} // namespace
} // namespace velmora
