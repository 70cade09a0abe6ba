#include "AlwaysOnVPNHelper/HelperDatabase.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "AlwaysOnVPNHelper/HelperSettingsStorage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

using namespace alwayson;

namespace {

class HelperSettingsDatabaseTest : public ::testing::Test {
public:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("aon-db-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        HelperLog::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        HelperLog::setSink({});
        std::filesystem::remove_all(folder);
    }

    // Runs SQL on the file directly, the way an older helper would have left it.
    void sql(const std::string& text) {
        std::filesystem::create_directories(folder);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "assistant.realm").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    int storedVersion() {
        sqlite3* db = nullptr;
        sqlite3_open((folder / "assistant.realm").c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
        sqlite3_step(st);
        int v = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return v;
    }
    bool logged(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    HelperSettingsStorage storage() { return HelperSettingsStorage(std::make_shared<HelperDatabase>(folder)); }

    std::filesystem::path folder;
    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace

TEST_F(HelperSettingsDatabaseTest, FreshInstallReadsDefaultsAndCreatesVersion2) {
    auto s = storage().get();
    EXPECT_FALSE(s.isKillSwitchEnabled);
    EXPECT_FALSE(s.killSwitchPauseCreated);
    EXPECT_EQ(s.killSwitchPauseInterval, 0);
    EXPECT_EQ(s.allowedIps, std::vector<std::string>{});
    EXPECT_EQ(storedVersion(), 2);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HelperSettingsDatabaseTest, SavedSettingsReadBackAndAbsentListReadsEmpty) {
    auto store = storage();
    HelperSettings s;
    s.isKillSwitchEnabled = true;
    s.killSwitchPauseCreated = platform::fromSecondsSince1970(1700000000.5);
    s.killSwitchPauseInterval = 180;
    ASSERT_TRUE(store.save(s));
    auto back = store.get();
    EXPECT_TRUE(back.isKillSwitchEnabled);
    EXPECT_EQ(back.killSwitchPauseCreated, s.killSwitchPauseCreated);
    EXPECT_EQ(back.killSwitchPauseInterval, 180);
    EXPECT_EQ(back.allowedIps, std::vector<std::string>{});

    ASSERT_TRUE(store.update([](HelperSettings& x) { x.allowedIps = std::vector<std::string>{"192.0.2.2", "192.0.2.1"}; }));
    back = store.get();
    EXPECT_TRUE(back.isKillSwitchEnabled);
    EXPECT_EQ(back.allowedIps, (std::vector<std::string>{"192.0.2.2", "192.0.2.1"}));
}

TEST_F(HelperSettingsDatabaseTest, Version1FileIsMigratedLastRecordWinning) {
    sql("CREATE TABLE RLMAssistantSettings (isKillSwitchEnabled INTEGER, killSwitchPauseCreated REAL, "
        "killSwitchPauseInterval REAL, allowedIps TEXT);"
        "INSERT INTO RLMAssistantSettings VALUES (0, 100.0, 30, '[\"198.51.100.1\"]');"
        "INSERT INTO RLMAssistantSettings VALUES (1, NULL, NULL, '[\"192.0.2.1\",\"192.0.2.2\"]');"
        "PRAGMA user_version = 1;");
    auto s = storage().get();
    EXPECT_TRUE(s.isKillSwitchEnabled);
    EXPECT_EQ(s.allowedIps, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    // Values the last record lacks come from the one before.
    EXPECT_EQ(s.killSwitchPauseCreated, platform::fromSecondsSince1970(100.0));
    EXPECT_EQ(s.killSwitchPauseInterval, 30);
    EXPECT_EQ(storedVersion(), 2);
}

TEST_F(HelperSettingsDatabaseTest, FailedWriteReportsFalseLogsAndKeepsStoredValues) {
    auto store = storage();
    HelperSettings on;
    on.isKillSwitchEnabled = true;
    ASSERT_TRUE(store.save(on));
    sql("CREATE TRIGGER refuse BEFORE INSERT ON RLMHelperSettings BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    EXPECT_FALSE(store.update([](HelperSettings& s) { s.isKillSwitchEnabled = false; }));
    EXPECT_TRUE(logged("[Realm] Encountered an error (disk says no) in write transaction"));
    EXPECT_TRUE(store.get().isKillSwitchEnabled);
}

// The repository reads back what it stored last without the file; every change still
// reaches the file, and after a failed write the file is what it reads.
TEST_F(HelperSettingsDatabaseTest, RepositoryKeepsWhatItStoredAndEveryChangeReachesTheFile) {
    HelperSettingsRepository repository(std::make_shared<HelperSettingsStorage>(std::make_shared<HelperDatabase>(folder)));
    EXPECT_FALSE(repository.settings().isKillSwitchEnabled);
    using Ips = std::vector<std::string>;
    ASSERT_TRUE(repository.update([](HelperSettings& s) {
        s.isKillSwitchEnabled = true;
        s.allowedIps = Ips{"192.0.2.1"};
    }));
    ASSERT_TRUE(repository.update([](HelperSettings& s) { s.allowedIps = Ips{"192.0.2.7", "2001:db8::7"}; }));
    for (const auto& read : {repository.settings(), storage().get()}) {
        EXPECT_TRUE(read.isKillSwitchEnabled);
        EXPECT_EQ(read.allowedIps, (Ips{"192.0.2.7", "2001:db8::7"}));
    }
    sql("CREATE TRIGGER refuse BEFORE INSERT ON RLMHelperSettings BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    EXPECT_FALSE(repository.update([](HelperSettings& s) { s.allowedIps = Ips{"192.0.2.9"}; }));
    EXPECT_EQ(repository.settings().allowedIps, (Ips{"192.0.2.7", "2001:db8::7"})) << "the failed change was kept";
    sql("DROP TRIGGER refuse; UPDATE RLMHelperSettings SET isKillSwitchEnabled = 0;");
    EXPECT_FALSE(repository.settings().isKillSwitchEnabled) << "a failed write left the kept settings in use";
}

TEST_F(HelperSettingsDatabaseTest, UnopenableFilesAreSetAsideAndReplaced) {
    struct Case {
        std::string name;
        std::function<void(HelperSettingsDatabaseTest&)> make;
    };
    const std::vector<Case> cases = {
        {"garbage", [](HelperSettingsDatabaseTest& t) {
             std::filesystem::create_directories(t.folder);
             std::ofstream(t.folder / "assistant.realm") << std::string(4096, 'x');
         }},
        {"newer schema", [](HelperSettingsDatabaseTest& t) { t.sql("PRAGMA user_version = 3;"); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        c.make(*this);
        auto store = storage();
        HelperSettings on;
        on.isKillSwitchEnabled = true;
        EXPECT_TRUE(store.save(on)) << c.name;
        EXPECT_TRUE(store.get().isKillSwitchEnabled) << c.name;
        EXPECT_TRUE(logged("set aside as")) << c.name;
        int aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("assistant.realm.unreadable-", 0) == 0) ++aside;
        EXPECT_EQ(aside, 1) << c.name;
    }
}
