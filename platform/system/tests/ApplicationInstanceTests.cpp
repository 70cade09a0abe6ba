/*
 * Runs the single-copy claim and the per-user notifications against real Unix sockets inside a
 * temporary home. The first test claims an application name, then plays the later starts from the
 * same process, through handOver and through raw requests to the socket; the callbacks fill local
 * variables that are read after the main queue has been pumped. A listener that never replies and
 * a runtime folder open to others cover two ways to fail. The notification test gives two centers
 * one folder, so that they stand in for two processes.
 */
#include "platform/system/ApplicationInstance.h"
#include "testsupport/MainQueueWait.h"
#include "platform/system/DistributedNotificationCenter.h"
#include "platform/storage/Folders.h"
#include "platform/ipc/LocalSocketRequest.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace std::chrono_literals;

namespace platform {
namespace {

constexpr const char* app = "com.example.app";

TEST(ApplicationInstance, OneCopyClaimsLaterStartsHandTheirURLsOrAReopenOver) {
    testsupport::TempHome home;
    EXPECT_FALSE(ApplicationInstance::isRunning(app, 200ms));
    EXPECT_FALSE(ApplicationInstance::handOver(app, {"x:y"}, 200ms));

    // Declared ahead of instance because its callbacks hold references to them: locals die in
    // reverse order, so both outlive it.
    std::vector<std::vector<std::string>> opened;
    int reopened = 0;
    auto instance = ApplicationInstance::claim(
        app, {[&](const std::vector<std::string>& urls) { opened.push_back(urls); }, [&] { ++reopened; }});
    ASSERT_TRUE(instance);
    struct stat info {};
    ASSERT_EQ(::stat(ApplicationInstance::socketPath(app).c_str(), &info), 0);
    // Connecting needs write permission on the socket file, so 0600 keeps other ordinary users
    // out.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // This claim comes from the same process as the first, so the lock must also exclude a second
    // holder within one process, which fcntl's classic record locks would not.
    EXPECT_FALSE(ApplicationInstance::claim(app, {})) << "the lock is held";
    EXPECT_TRUE(ApplicationInstance::isRunning(app));

    EXPECT_TRUE(ApplicationInstance::handOver(app, {"velmora://auth?exchange_token=t", "velmora://other"}));
    EXPECT_TRUE(ApplicationInstance::handOver(app, {}));
    // Two URLs handed over together must arrive as one call in their order, and the empty list as
    // a reopen, not as a call without URLs.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return opened.size() == 1 && reopened == 1; }, 20s));
    EXPECT_EQ(opened[0], (std::vector<std::string>{"velmora://auth?exchange_token=t", "velmora://other"}));

    // A hand-over carries at most 16 URLs; a request past the limits is refused, not half taken.
    std::vector<std::string> many(40, "velmora://x");
    // True does not mean that every URL arrived: of these 40, maxURLs get through and the rest are
    // dropped.
    EXPECT_TRUE(ApplicationInstance::handOver(app, many));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return opened.size() == 2; }, 20s));
    EXPECT_EQ(opened[1].size(), ApplicationInstance::maxURLs);
    nlohmann::json reply;
    // Goes around handOver to meet the listener's own checks, here with one text of 9000
    // characters. The outcome is still answered, because the refusal travels as an error in the
    // reply; a caller has to look at both.
    EXPECT_EQ(LocalSocketRequest::request(ApplicationInstance::socketPath(app), "open",
                                          {{"urls", std::vector<std::string>{std::string(9000, 'a')}}}, 1000ms,
                                          ::getuid(), &reply),
              LocalSocketRequest::Outcome::answered);
    EXPECT_TRUE(reply.contains("error"));
    EXPECT_EQ(LocalSocketRequest::request(ApplicationInstance::socketPath(app), "open", {{"urls", 7}}, 1000ms,
                                          ::getuid(), &reply),
              LocalSocketRequest::Outcome::answered);
    EXPECT_TRUE(reply.contains("error"));
    // Gives a wrongly accepted request time to reach the callback; without the pause the count
    // could still be 2 by mere timing.
    RunLoop::runFor(50ms);
    EXPECT_EQ(opened.size(), 2u);

    // A listener of another user is not spoken to.
    EXPECT_EQ(LocalSocketRequest::request(ApplicationInstance::socketPath(app), "ping", {}, 500ms, ::getuid() + 1),
              LocalSocketRequest::Outcome::wrongPeer);

    instance.reset();
    EXPECT_FALSE(ApplicationInstance::isRunning(app, 200ms));
    EXPECT_TRUE(ApplicationInstance::claim(app, {})) << "free again once the first copy ends";
}

TEST(ApplicationInstance, ASocketThatNeverAnswersIsBoundedInTime) {
    testsupport::TempHome home;
    // bind does not create folders, so the one that holds the socket has to exist first.
    ASSERT_TRUE(Folders::ensure(Folders::runtime()));
    // A listening socket nobody serves: connect succeeds, no reply ever comes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = ApplicationInstance::socketPath(app).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog without an accept, so isRunning gets past
    // connect and waits for a reply until its own limit ends the wait.
    ASSERT_EQ(::listen(fd, 4), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ApplicationInstance::isRunning(app, 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s); // bounded, not fast
    ::close(fd);
}

TEST(ApplicationInstance, ARuntimeFolderOthersCanEnterIsRefused) {
    testsupport::TempHome home;
    ASSERT_TRUE(Folders::ensure(Folders::runtime()));
    ::chmod(Folders::runtime().c_str(), 0755);
    // The claim has to fail on a folder at 0755, not tighten its mode and carry on.
    EXPECT_FALSE(ApplicationInstance::claim(app, {}));
}

TEST(DistributedNotificationCenter, DeliversByNameAndObjectToEveryObservingProcessOfTheUser) {
    testsupport::TempHome home;
    const auto folder = Folders::runtime() / "notify";
    DistributedNotificationCenter first(folder);
    DistributedNotificationCenter second(folder);
    std::vector<std::string> seen;
    // Three filters: nullopt takes any object under the name, a text takes that object only, and
    // otherName must stay silent because its name is not posted here.
    auto any = first.addObserver("Velmora.Test", std::nullopt, nullptr,
                                 [&](const std::string&, const std::string& object) { seen.push_back("any " + object); });
    auto exact = second.addObserver("Velmora.Test", std::string("com.example.app"), nullptr,
                                    [&](const std::string&, const std::string& object) { seen.push_back("exact " + object); });
    auto otherName = second.addObserver("Velmora.Other", std::nullopt, nullptr,
                                        [&](const std::string&, const std::string&) { seen.push_back("other name"); });
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A socket left by a process that is gone is cleared by the next post.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string stalePath = (folder / "999999-0.sock").string();
    std::strncpy(address.sun_path, stalePath.c_str(), sizeof(address.sun_path) - 1);
    // Closing a bound socket leaves its file behind, which makes the stale entry.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);

    // The result counts centers reached, not observers matched: only one observer takes this
    // object, yet both centers count, the posting one included. The stale socket adds nothing.
    EXPECT_EQ(first.post("Velmora.Test", "com.example.other"), 2u);
    EXPECT_FALSE(std::filesystem::exists(stalePath));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return seen.size() == 1; }, 20s));
    EXPECT_EQ(first.post("Velmora.Test", "com.example.app"), 2u);
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return seen.size() == 3; }, 20s));
    RunLoop::runFor(50ms);
    // Each observing process hears it; the order between processes is not defined.
    std::sort(seen.begin() + 1, seen.end());
    // The first entry was awaited before the second post, so its place is fixed and only the two
    // after it needed sorting.
    EXPECT_EQ(seen, (std::vector<std::string>{"any com.example.other", "any com.example.app", "exact com.example.app"}));

    // A removed observer hears nothing more.
    exact.remove();
    seen.clear();
    // The remaining observer still hears this post, which gives the wait something to end on; the
    // extra 50 ms would expose a late call to the removed one.
    first.post("Velmora.Test", "com.example.app");
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return seen.size() == 1; }, 20s));
    RunLoop::runFor(50ms);
    EXPECT_EQ(seen, std::vector<std::string>{"any com.example.app"});
}

} // namespace
} // namespace platform
