/*
 * Checks the settings store from typed reads to what reaches the disk, with real files in a
 * temporary home. Some tests go through the shared standard suite; others build an instance on a
 * path of their own, so they can destroy it or open a second one on the same file. Where a test
 * inspects the file, it first calls synchronize, since set alone leaves the write to the
 * background thread.
 */
#include "platform/storage/UserDefaults.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace platform;

TEST(UserDefaultsTest, ValuesReadOnlyAsTheirOwnType) {
    testsupport::TempHome home;
    auto d = UserDefaults::standard();
    d->set("flag", true);
    d->set("count", 5);
    d->set("ratio", 0.5);
    d->set("name", "prod");
    d->set("blob", Data{1, 2, 3});
    d->setObject("list", nlohmann::json::array({1, 2}));
    d->setObject("dict", nlohmann::json{{"a", 1}});

    EXPECT_EQ(d->boolValue("flag"), true);
    EXPECT_FALSE(d->boolValue("count"));
    EXPECT_FALSE(d->string("count"));
    EXPECT_EQ(d->integer("count"), 5);
    // The one conversion allowed between types: an integer may be read as a double, while 0.5 does
    // not read as an integer.
    EXPECT_EQ(d->doubleValue("count"), 5.0);
    EXPECT_FALSE(d->integer("ratio"));
    EXPECT_FALSE(d->doubleValue("flag"));
    EXPECT_EQ(d->string("name"), "prod");
    EXPECT_EQ(d->data("blob"), (Data{1, 2, 3}));
    // Binary data is stored as a JSON object, yet must not show up as a dictionary.
    EXPECT_FALSE(d->dictionary("blob"));
    EXPECT_TRUE(d->array("list"));
    EXPECT_FALSE(d->array("dict"));
    EXPECT_TRUE(d->dictionary("dict"));
    d->remove("flag");
    EXPECT_FALSE(d->contains("flag"));
}

TEST(UserDefaultsTest, PersistsAtomicallyWithOwnerOnlyMode) {
    testsupport::TempHome home;
    std::filesystem::path file;
    {
        // The folder "config" does not exist yet, so this also covers creating it on the first
        // write.
        UserDefaults d(home.path() / "config" / "suite.json");
        d.set("k", "v");
        ASSERT_TRUE(d.synchronize());
        file = d.file();
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    UserDefaults again(file);
    EXPECT_EQ(again.string("k"), "v");
}

TEST(UserDefaultsTest, DamagedFileIsSetAsideAndSuiteStartsEmpty) {
    testsupport::TempHome home;
    auto file = home.path() / "damaged.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // constructor reads it.
    std::ofstream(file) << "{not json";
    UserDefaults d(file);
    EXPECT_TRUE(d.keys().empty());
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(home.path())) {
        // A search from the end limited to position 0 is a prefix test; the time stamp after the
        // prefix varies.
        if (e.path().filename().string().rfind("damaged.json.damaged-", 0) == 0) aside++;
    }
    EXPECT_EQ(aside, 1);
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    testsupport::TempHome home;
    UserDefaults d(home.path() / "c.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                d.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
                (void)d.integer("k0-0");
            }
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads times 200 distinct keys each.
    EXPECT_EQ(d.keys().size(), 1600u);
    ASSERT_TRUE(d.synchronize());
    // A second instance loads from the file, so this counts what was written and not what the
    // first one holds in memory.
    UserDefaults reread(d.file());
    EXPECT_EQ(reread.keys().size(), 1600u);
}

// A write of the background flusher that started earlier must not land after the one a caller
// waited for: the file would then hold older values than synchronize() reported written.
TEST(UserDefaultsTest, SynchronizeLeavesTheNewestValuesOnDiskWhileTheFlusherWrites) {
    testsupport::TempHome home;
    UserDefaults d(home.path() / "s.json");
    // The loop ends at whichever comes first, the time or the count, so a slow disk does not
    // stretch the test.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int stale = 0;
    for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < until; ++i) {
        d.set("n", i);
        ASSERT_TRUE(d.synchronize());
        std::ifstream in(d.file());
        auto stored = nlohmann::json::parse(in, nullptr, false);
        // The default of -1 can never equal i, so a missing key counts as stale, as does a file
        // that does not parse.
        if (stored.is_discarded() || stored.value("n", -1) != i) ++stale;
    }
    EXPECT_EQ(stale, 0);
}

TEST(UserDefaultsTest, ObserversSeeChangedKeys) {
    testsupport::TempHome home;
    UserDefaults d(home.path() / "o.json");
    std::vector<std::string> seen;
    // The callback fills the vector without a lock because observers run on the thread that makes
    // the change.
    auto token = d.observe("a", [&](const std::string& key) { seen.push_back(key); });
    d.set("a", 1);
    d.set("b", 1);
    d.remove("a");
    d.remove("a");  // nothing to remove: no change
    // One entry for the set and one for the first removal; "b" is filtered out by key.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a"}));
}

TEST(UserDefaultsTest, StandardSuiteFollowsTheHome) {
    std::shared_ptr<UserDefaults> first;
    {
        testsupport::TempHome home;
        first = UserDefaults::standard();
        first->set("x", 1);
        EXPECT_EQ(UserDefaults::standard(), first);
    }
    testsupport::TempHome other;
    // The first suite is still held here, so a different pointer means a separate instance, chosen
    // by the new home's path.
    EXPECT_NE(UserDefaults::standard(), first);
    EXPECT_FALSE(UserDefaults::standard()->contains("x"));
}
