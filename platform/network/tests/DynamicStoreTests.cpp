/*
 * Tests a key-value store kept in a file and shared between processes: its values and patterns,
 * change notifications, locking and file permissions. Tests that touch a store first create a
 * TempHome, and the default store path is then used by every handle in the test. Notifications
 * arrive on a dispatch queue and are gathered in a mutex-guarded collector that the test polls.
 * Behaviour across processes or users is checked in forked children, which report through exit
 * codes, or in a fresh run of this binary where threads already exist.
 */
#include "platform/network/DynamicStore.h"
#include "testsupport/MainQueueWait.h"

#include "platform/base/PlatformLog.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using json = nlohmann::json;

namespace {

// Collects change callbacks, which arrive on the store's queue.
struct Changes {
    // Guards both vectors, which the queue fills while the test thread reads them.
    std::mutex mutex;
    std::vector<std::vector<std::string>> batches;
    std::vector<bool> onQueue;

    // The callback keeps a raw pointer to this object, so the tests declare Changes before the
    // watcher and it is destroyed after it.
    DynamicStore::Callback callback(const QueuePtr& queue) {
        return [this, queue](DynamicStore&, const std::vector<std::string>& keys) {
            std::lock_guard lock(mutex);
            batches.push_back(keys);
            onQueue.push_back(queue->isCurrent());
        };
    }
    // Locks the mutex itself, so a caller must not already hold it.
    std::vector<std::string> flat() {
        std::lock_guard lock(mutex);
        std::vector<std::string> all;
        for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    // Counts keys over all batches since the start, not batches: one batch with two keys satisfies
    // waitFor(2). Returns false if they have not come within ten seconds.
    bool waitFor(size_t keys) {
        return testsupport::runMainQueueUntil([&] { return flat().size() >= keys; }, std::chrono::seconds(10));
    }
};

// Exceptions of other types pass through and fail the test. The noKey at the end is a filler, as
// the failure has been recorded by then.
DynamicStoreStatus statusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DynamicStoreError& e) {
        return e.status();
    }
    ADD_FAILURE() << "no error thrown";
    return DynamicStoreStatus::noKey;
}

// Runs the block in a forked child and returns its exit status.
int inChild(const std::function<int()>& block) {
    pid_t pid = fork();
    if (pid == 0) {
        // Stays 99 if the block throws, which keeps an escaped exception apart from the codes the
        // blocks return.
        int code = 99;
        try {
            code = block();
        } catch (...) {
        }
        // Leaves without running destructors or exit handlers. Otherwise the child would go on
        // with the rest of the test and clean up the parent's temporary home.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(DynamicStoreTest, CopySetRemoveAndMissingKeys) {
    testsupport::TempHome home;
    auto store = DynamicStore::create("tests");
    EXPECT_EQ(store->copyValue("State:/Network/Global/DNS"), std::nullopt);
    EXPECT_TRUE(store->copyAll().empty());

    const json dns{{"ServerAddresses", {"10.0.0.1"}}, {"Count", 2}, {"On", true}, {"Ratio", 0.5}};
    store->setValue("State:/Network/Global/DNS", dns);
    store->setValue("State:/Network/Service/S1/DNS", json::array({"a"}));
    store->setValue("State:/Network/Service/S1/IPv4", "text");
    EXPECT_EQ(store->copyValue("State:/Network/Global/DNS"), dns);
    // The expected list also fixes the order: DNS comes before IPv4 although both match the
    // pattern equally.
    EXPECT_EQ(store->copyKeyList("State:/Network/Service/.+"),
              (std::vector<std::string>{"State:/Network/Service/S1/DNS", "State:/Network/Service/S1/IPv4"}));
    // Patterns match whole keys.
    EXPECT_EQ(store->copyKeyList("Service/S1/DNS"), std::vector<std::string>{});

    // Another handle on the same store sees the same table.
    auto other = DynamicStore::create("other");
    EXPECT_EQ(other->copyValue("State:/Network/Service/S1/IPv4"), json("text"));

    // The result tells whether the key was there, so the second removal of the same key gives
    // false.
    EXPECT_TRUE(store->removeValue("State:/Network/Service/S1/IPv4"));
    EXPECT_FALSE(store->removeValue("State:/Network/Service/S1/IPv4"));
    EXPECT_EQ(other->copyValue("State:/Network/Service/S1/IPv4"), std::nullopt);
    // Three keys were set and one was removed.
    EXPECT_EQ(store->copyAll().size(), 2u);
}

TEST(DynamicStoreTest, RejectsWhatIsNotAKeyValueOrPattern) {
    testsupport::TempHome home;
    auto store = DynamicStore::create("tests");
    EXPECT_EQ(statusOf([&] { store->setValue("", 1); }), DynamicStoreStatus::invalidArgument);
    EXPECT_EQ(statusOf([&] { store->setValue("k", json()); }), DynamicStoreStatus::invalidArgument);
    // A null is refused at any depth tried here: alone as the value above, and inside an array
    // within an object.
    EXPECT_EQ(statusOf([&] { store->setValue("k", json{{"a", {1, nullptr}}}); }), DynamicStoreStatus::invalidArgument);
    EXPECT_EQ(statusOf([&] { store->setNotificationKeys({}, {"State:/(unclosed"}); }), DynamicStoreStatus::invalidArgument);
    EXPECT_EQ(statusOf([&] { store->copyKeyList("[z-a]"); }), DynamicStoreStatus::invalidArgument);
    // None of the rejected calls may have left a value behind.
    EXPECT_TRUE(store->copyAll().empty());
}

TEST(DynamicStoreTest, DamagedFileIsAnErrorForReadersAndReplacedByWriters) {
    testsupport::TempHome home;
    auto store = DynamicStore::create("tests");
    store->setValue("k", 1);
    {
        // Overwrites the file behind the store's back, so the next read has to notice content that
        // does not parse.
        std::ofstream out(store->path(), std::ios::trunc);
        out << "{not json";
    }
    EXPECT_EQ(statusOf([&] { store->copyValue("k"); }), DynamicStoreStatus::damagedStore);
    store->setValue("k", 2);
    EXPECT_EQ(store->copyValue("k"), json(2));
}

TEST(DynamicStoreTest, NotifiesWatchedKeysAndPatternsOnTheNamedQueue) {
    testsupport::TempHome home;
    auto queue = DispatchQueue::makeSerial("DynamicStoreTests");
    Changes changes;
    auto watcher = DynamicStore::create("watcher", changes.callback(queue));
    watcher->setNotificationKeys({"State:/Network/Global/IPv4"}, {"State:/Network/Service/.+/DNS"});
    watcher->setDispatchQueue(queue);

    auto writer = DynamicStore::create("writer");
    // Waiting for each expected key before the next watched write fixes the order that the final
    // comparison relies on.
    writer->setValue("State:/Network/Global/IPv4", json{{"PrimaryService", "S1"}});
    ASSERT_TRUE(changes.waitFor(1));
    writer->setValue("State:/Network/Service/S1/IPv4", json{{"Router", "10.0.0.1"}}); // not watched
    writer->setValue("State:/Network/Global/IPv4", json{{"PrimaryService", "S1"}});    // unchanged
    writer->setValue("State:/Network/Service/S1/DNS/extra", 1);                        // pattern is whole-key
    writer->setValue("State:/Network/Service/S1/DNS", json{{"ServerAddresses", {"10.0.0.1"}}});
    ASSERT_TRUE(changes.waitFor(2));
    writer->removeValue("State:/Network/Global/IPv4");
    ASSERT_TRUE(changes.waitFor(3));

    // A stray notification from one of the three writes that should stay silent would show up here
    // as an extra key. The IPv4 key appears twice because its removal counts as a change too.
    EXPECT_EQ(changes.flat(), (std::vector<std::string>{"State:/Network/Global/IPv4", "State:/Network/Service/S1/DNS",
                                                        "State:/Network/Global/IPv4"}));
    std::lock_guard lock(changes.mutex);
    for (bool onQueue : changes.onQueue) EXPECT_TRUE(onQueue);
}

// Runs this test program again for DynamicStoreChild.WritesTheGlobalDNS only, writing to this
// process's store (the re-run program makes its own test home); its exit status.
int runWriterProgram() {
    // Resolved to the real path before the fork, so it names this test binary whatever directory
    // or command line started it.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DynamicStoreChild.WritesTheGlobalDNS";
    std::vector<std::string> env;
    // Strings and pointer arrays are all built before the fork. This process has other threads by
    // now, and an allocation in the child could wait forever for a lock one of them held.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("VELMORA_DYNAMIC_STORE_WRITER=" + DynamicStore::defaultOptions().path.string());
    std::vector<char*> envp;
    // These pointers refer to the strings in env, so env must not grow or change once they are
    // taken.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        ::execve(self.c_str(), argv.data(), envp.data());
        // Reached only if execve failed; the parent then sees 127 instead of a test result.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DynamicStoreChild, WritesTheGlobalDNS) {
    // The variable separates the two ways of running: in an ordinary run of the whole program it
    // is absent and this case skips itself.
    if (std::getenv("VELMORA_DYNAMIC_STORE_WRITER") == nullptr) {
        GTEST_SKIP() << "the writer of ChangesMadeByAnotherProcessAreNotified, run by that test";
    }
    auto options = DynamicStore::defaultOptions();
    // The defaults would point into the re-run program's own home, so the path is replaced with
    // that of the waiting watcher.
    options.path = std::getenv("VELMORA_DYNAMIC_STORE_WRITER");
    DynamicStore::create("child", {}, options)->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"10.8.0.1"}}});
}

TEST(DynamicStoreTest, ChangesMadeByAnotherProcessAreNotified) {
    testsupport::TempHome home;
    auto queue = DispatchQueue::makeSerial("DynamicStoreTests");
    Changes changes;
    auto watcher = DynamicStore::create("watcher", changes.callback(queue));
    watcher->setNotificationKeys({}, {"State:/.*"});
    watcher->setDispatchQueue(queue);

    // The watcher already runs threads, so the writer is a fresh program (this test binary
    // re-run for the case below): a forked copy could inherit one of their locks held.
    EXPECT_EQ(runWriterProgram(), 0);
    // The writer's exit status alone does not prove a write, since a skipped case also exits with
    // 0. The notification does.
    ASSERT_TRUE(changes.waitFor(1));
    EXPECT_EQ(changes.flat(), std::vector<std::string>{"State:/Network/Global/DNS"});

    // After detaching from the queue nothing more is delivered.
    watcher->setDispatchQueue(nullptr);
    DynamicStore::create("writer")->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"10.8.0.2"}}});
    // The queue is serial, so an empty block run synchronously returns after everything queued
    // earlier has finished. A late delivery would then be visible in the count.
    queue->sync([] {});
    EXPECT_EQ(changes.flat().size(), 1u);
}

TEST(DynamicStoreTest, ConcurrentWritersFromManyProcessesLoseNoUpdate) {
    testsupport::TempHome home;
    const int processes = 4;
    const int keysEach = 25;
    std::vector<pid_t> children;
    // Each child writes its own 25 keys, so no write replaces another's and the final count must
    // be 4 * 25 = 100. A writer that saved a stale copy of the table would erase keys and lower
    // it.
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // This case is about lost updates, not the lock's bound: on a loaded machine four
            // writers can queue for longer than the default wait.
            auto options = DynamicStore::defaultOptions();
            options.lockWait = std::chrono::seconds(120);
            auto store = DynamicStore::create("writer", {}, options);
            for (int k = 0; k < keysEach; ++k) {
                store->setValue("State:/Test/" + std::to_string(p) + "/" + std::to_string(k), k);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(DynamicStore::create("reader")->copyAll().size(), static_cast<size_t>(processes * keysEach));
}

TEST(DynamicStoreTest, ProductionStoreIsRootOwnedAndRootOnlyForSystemKeys) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a root-owned store and drop to another user";
    }
    testsupport::TempHome home;
    // Both folders are opened to 0755 so that the child can still reach the store once it has
    // given up root.
    const auto folder = home.path() / "system";
    ::mkdir(folder.c_str(), 0755);
    ::chmod(home.path().c_str(), 0755);
    const DynamicStore::Options options{folder / "DynamicStore.json", true};
    auto store = DynamicStore::create("root", {}, options);
    store->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"10.0.0.1"}}});
    struct stat st {};
    ASSERT_EQ(::stat(options.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Another user reads, but writes nothing: not the system keys, and not others either.
    EXPECT_EQ(inChild([&] {
                  // The group goes first, because after setuid the process no longer has the right
                  // to change it. Codes 10 to 13 tell which step of the block failed.
                  if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
                  auto user = DynamicStore::create("user", {}, options);
                  if (!user->copyValue("State:/Network/Global/DNS")) return 11;
                  // One key per prefix: the last is not a system key and must be refused just the
                  // same.
                  for (const char* key : {"State:/Network/Global/DNS", "Setup:/Network/Global/IPv4", "User:/x"}) {
                      try {
                          user->setValue(key, 1);
                          return 12;
                      } catch (const DynamicStoreError& e) {
                          if (e.status() != DynamicStoreStatus::accessDenied) return 13;
                      }
                  }
                  return 0;
              }),
              0);

    // A store file that others could have written is not trusted.
    ::chmod(options.path.c_str(), 0666);
    // Unlike content that does not parse, which a write replaces, wrong permissions stop the
    // writer as well as the reader.
    EXPECT_EQ(statusOf([&] { store->copyValue("State:/Network/Global/DNS"); }), DynamicStoreStatus::damagedStore);
    EXPECT_EQ(statusOf([&] { store->setValue("State:/Network/Global/DNS", 1); }), DynamicStoreStatus::damagedStore);
}

namespace {

// A process that holds the store's lock through a read-only descriptor, as any user could
// while the lock file was readable by all, until the object goes.
class LockHolder {
public:
    // Two pipes synchronise the processes: the child reports on ready once it has tried the lock,
    // then blocks on release_ until the destructor closes the parent's end. If a pipe or the fork
    // fails, held() stays false.
    explicit LockHolder(const std::filesystem::path& lockFile) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
            // A shared lock is enough to keep out a writer that wants an exclusive one, and flock
            // allows it on a read-only descriptor.
            char byte = (fd >= 0 && ::flock(fd, LOCK_SH) == 0) ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1) _exit(1);
            // End of file arrives only when no write end is left open, which is why the child
            // closed its own copy of release_[1] first.
            [[maybe_unused]] auto closed = ::read(release_[0], &byte, 1); // until the parent closes its end
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char byte = 'n';
        // Blocks until the child has answered, so held() is settled when the constructor returns.
        held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(release_[1]);
        // The lock goes when the child exits, so waiting here means it is free once the destructor
        // has returned.
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// Runs the block in a forked child; -2 when it has not ended within the limit (it is killed).
int inChildWithin(std::chrono::milliseconds limit, const std::function<int()>& block) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = block();
        } catch (...) {
        }
        _exit(code);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG gives 0 while the child is still running, so the loop polls every 20 ms instead of
    // blocking past the limit.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie remains.
            waitpid(pid, nullptr, 0);
            return -2;
        }
        usleep(20 * 1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(DynamicStoreTest, AHeldLockFailsAWriteWithinTheBoundInsteadOfStallingIt) {
    testsupport::TempHome home;
    auto store = DynamicStore::create("tests");
    store->setValue("State:/Network/Global/DNS", 1);
    // The lock sits beside the store with ".lock" added to the full file name: DynamicStore.json
    // gives DynamicStore.json.lock.
    const auto lockFile = store->path().parent_path() / (store->path().filename().string() + ".lock");
    {
        LockHolder holder(lockFile);
        ASSERT_TRUE(holder.held());
        const auto started = std::chrono::steady_clock::now();
        // Three times the default wait leaves room for a slow machine, yet turns an endless wait
        // into -2.
        EXPECT_EQ(inChildWithin(DynamicStore::defaultLockWait * 3, [&] {
                      std::string logged;
                      // Installed in the child, so the parent's log handling is untouched.
                      PlatformLog::setHandler([&](PlatformLog::Level, const std::string& text) { logged += text; });
                      try {
                          DynamicStore::create("writer")->setValue("State:/Network/Global/DNS", 2);
                          return 10;
                      } catch (const DynamicStoreError& e) {
                          if (e.status() != DynamicStoreStatus::storeUnavailable) return 11;
                      }
                      return logged.find("dynamic-store lock") != std::string::npos ? 0 : 12;
                  }),
                  0);
        // The lower bound shows that the writer waited its full time for the lock rather than
        // giving up at once.
        EXPECT_GE(std::chrono::steady_clock::now() - started, DynamicStore::defaultLockWait);
        // Reading works while the lock is still held, and the failed write has changed nothing.
        EXPECT_EQ(store->copyValue("State:/Network/Global/DNS"), json(1));
    }
    // Once the holder lets go, writes go through again.
    store->setValue("State:/Network/Global/DNS", 3);
    EXPECT_EQ(store->copyValue("State:/Network/Global/DNS"), json(3));
}

TEST(DynamicStoreTest, LockFileOfTheSystemStoreIsOpenableByRootOnly) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a root-owned store and drop to another user";
    }
    testsupport::TempHome home;
    const auto folder = home.path() / "system";
    ::mkdir(folder.c_str(), 0755);
    ::chmod(home.path().c_str(), 0755);
    const DynamicStore::Options options{folder / "DynamicStore.json", true};
    const auto lockFile = folder / "DynamicStore.json.lock";
    // A lock file left readable by all (as earlier versions made it) is narrowed by the next write.
    ::close(::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644));
    ::chmod(lockFile.c_str(), 0644);

    auto store = DynamicStore::create("root", {}, options);
    store->setValue("State:/Network/Global/DNS", json{{"ServerAddresses", {"10.0.0.1"}}});
    struct stat st {};
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The wider mask also proves that no set-id or sticky bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Another user still reads the store but cannot open the lock to hold it.
    EXPECT_EQ(inChild([&] {
                  if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
                  if (!DynamicStore::create("user", {}, options)->copyValue("State:/Network/Global/DNS")) return 11;
                  // The open must fail with EACCES in particular; another error, such as a missing
                  // file, would prove nothing about permissions and gives 13.
                  int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd >= 0) return 12;
                  return errno == EACCES ? 0 : 13;
              }),
              0);
    store->setValue("State:/Network/Global/DNS", 1);
    EXPECT_EQ(store->copyValue("State:/Network/Global/DNS"), json(1));
}
