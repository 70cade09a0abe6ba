/*
 * Runs LocalDatabase against real files on disk and checks what it leaves there: file modes,
 * schema version, files moved or set aside, the digest recorded on close, and the lines it logs.
 * Rows go in through addDNS and come back through LocalCustomDNSServersStorage or predicate
 * queries. A database object opens its file on first use, not on construction, so a test lays out
 * the folder first and then triggers the opening with a read or a write. Tests that alter the file
 * call database_.reset() beforehand to close it, and the next database() call works on whatever is
 * then on disk.
 */
#include "DatabaseTestSupport.h"

#include "LocalDatabase/DBFactory.h"
#include "LocalDatabase/DatabaseSchema.h"
#include "platform/storage/Folders.h"
#include "LocalDatabase/Models/RLMCustomDNSServer.h"
#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits, so the result compares directly with an octal mode such as
// 0600. The zero-initialised info makes a failed stat give 0, which fails such a comparison
// instead of comparing uninitialised memory.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Looks for names that start with "default.realm." and contain ".damaged"; rfind with position 0
// is the prefix test. Names with "-wal" are skipped so that a write-ahead log set aside along with
// its database does not count as a second damaged file. The folder must exist, because
// directory_iterator throws otherwise.
std::vector<fs::path> asideFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.rfind("default.realm.", 0) == 0 && name.size() > 8 && name.find(".damaged") != std::string::npos &&
            name.find("-wal") == std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::string pragma(DatabaseConnection& connection, const std::string& name) {
    auto& statement = connection.prepare("PRAGMA " + name);
    std::string value = statement.step() ? statement.text(0) : "";
    statement.reset();
    return value;
}

// Despite the name, this replaces the whole stored list: afterwards the table holds exactly
// `servers`. The storage can be built without a database because the write hands it the connection
// to use. A failed ASSERT returns from this helper, not from the calling test.
void addDNS(LocalDatabase& database, const std::vector<CustomDNSServer>& servers) {
    LocalCustomDNSServersStorage storage(nullptr);
    ASSERT_TRUE(database.write([&](DatabaseConnection* c) { storage.replaceCustomDNSServers(c, servers); }));
}

TEST_F(DatabaseTest, NewFileIsPrivateInWalModeAtTheCurrentSchemaVersion) {
    auto db = database();
    EXPECT_EQ(db->containerPath(), folder());
    EXPECT_FALSE(fs::exists(file())) << "constructing must not open the file";
    auto connection = db->connection();
    EXPECT_TRUE(fs::exists(file()));
    // Owner access alone, for the folder as well as the file, so that no other account can list or
    // read the database.
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(pragma(*connection, "journal_mode"), "wal");
    EXPECT_EQ(connection->userVersion(), 30);
    // Walks the declared schema instead of a fixed list, so a table added there is covered without
    // changing this test.
    for (const auto& table : DatabaseSchema::tables()) EXPECT_TRUE(connection->tableExists(table.name)) << table.name;
    EXPECT_TRUE(db->isPersistent());
}

TEST_F(DatabaseTest, DataSurvivesANewDatabaseObject) {
    addDNS(*database(), {{"gw.example", "10.0.0.53"}});
    // Reading through reopen() makes the result depend on what reached the file, not on the
    // connection that wrote it.
    auto servers = LocalCustomDNSServersStorage(reopen()).customDNSServers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0], CustomDNSServer("gw.example", "10.0.0.53"));
}

TEST_F(DatabaseTest, LegacyFileIsMovedIntoTheBundleFolderBeforeTheFirstOpening) {
    // A database at the legacy place: made by a database object rooted there, then moved up.
    {
        // With an empty second field the file lies directly in the given folder, here
        // maker/default.realm, with no bundle folder in between. The scope closes the object
        // before the file is touched below.
        LocalDatabase legacyMaker({support_ / "maker", "", defaults_});
        addDNS(legacyMaker, {{"legacy.example", "1.1.1.1"}});
    }
    {
        sqlite3* db = nullptr;  // fold the write-ahead log in, as a closed realm file would be whole
        sqlite3_open((support_ / "maker" / "default.realm").c_str(), &db);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // Just the main file is renamed. Rows still sitting in a "-wal" file beside it would be left
    // behind, which is why the checkpoint has to come first.
    fs::rename(support_ / "maker" / "default.realm", support_ / "default.realm");

    LogCapture log;
    // This first read opens the database, so the row it returns must have come from the moved
    // file.
    auto servers = LocalCustomDNSServersStorage(database()).customDNSServers();
    EXPECT_FALSE(fs::exists(support_ / "default.realm"));
    EXPECT_TRUE(fs::exists(file()));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].hostname, "legacy.example");
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(DatabaseTest, LegacyFileStaysWhenTheFolderAlreadyHasOne) {
    addDNS(*database(), {{"current.example", "2.2.2.2"}});
    // Closes the current file before the competing one appears, so that the next database() call
    // meets both at once.
    database_.reset();
    {
        std::ofstream legacy(support_ / "default.realm");
        // Plain text, not a database. Had this file replaced the current one, the row expected
        // below could not be read.
        legacy << "legacy";
    }
    LogCapture log;
    auto servers = LocalCustomDNSServersStorage(database()).customDNSServers();
    EXPECT_TRUE(fs::exists(support_ / "default.realm"));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].hostname, "current.example");
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    // Compares the beginning of the message; the rest may vary and is shown if the check fails.
    EXPECT_EQ(errors[0].rfind("[Realm] Can't move default.realm file ", 0), 0u) << errors[0];
}

TEST_F(DatabaseTest, WithoutBundleIdentifierTheFileLivesInTheSupportFolderItself) {
    LogCapture log;
    {
        // The scope ends the first object before the second one is built on the same file. The log
        // covers both: the first finds no file to move, the second finds the one just written,
        // which gives the single error expected.
        LocalDatabase first({support_, "", defaults_});
        addDNS(first, {{"plain.example", "8.8.8.8"}});
    }
    LocalDatabase second({support_, "", defaults_});
    EXPECT_EQ(second.filePath(), support_ / "default.realm");
    // Taken before anything is read through `second`, so the counted error does not depend on
    // opening its connection.
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << "the file is its own legacy file and cannot move onto itself";
    EXPECT_EQ(errors[0].rfind("[Realm] Can't move default.realm file ", 0), 0u);
    // The database lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would delete a local variable.
    EXPECT_EQ(LocalCustomDNSServersStorage(std::shared_ptr<Database>(&second, [](Database*) {})).customDNSServers().size(), 1u);
}

TEST(DBFactoryTest, OneSharedDatabaseInTheApplicationSupportFolderOfTheBundle) {
    auto database = DBFactory::database();
    // Compares the pointers, so two equal but separate objects would fail.
    EXPECT_EQ(database, DBFactory::database());
    EXPECT_EQ(database->filePath(), platform::Folders::applicationSupport() / "com.quillon.macos.crewvane" / "default.realm");
}

TEST_F(DatabaseTest, FailedWriteIsLoggedRolledBackAndReported) {
    addDNS(*database(), {{"kept.example", "3.3.3.3"}});
    ASSERT_TRUE(database()->write([](DatabaseConnection* c) {
        // The trigger is committed in its own write so that it is in place for the next one. It
        // fires on insert, which lets the delete that opens a replace succeed first. ABORT undoes
        // just the failing statement and leaves the transaction open, so the deleted row returns
        // only if write() itself rolls back.
        c->exec("CREATE TRIGGER fail BEFORE INSERT ON \"RLMCustomDNSServer\" BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    }));
    LogCapture log;
    LocalCustomDNSServersStorage storage(database());
    bool committed = database()->write([&](DatabaseConnection* c) {
        storage.replaceCustomDNSServers(c, std::vector<CustomDNSServer>{{"new.example", "4.4.4.4"}});
    });
    EXPECT_FALSE(committed);
    // The text in parentheses is the trigger's own message, which shows that the SQLite error text
    // reaches the log unchanged.
    ASSERT_EQ(log.errors(), std::vector<std::string>{"[Realm] Encountered an error (disk is full) in write transaction"});
    auto servers = storage.customDNSServers();
    ASSERT_EQ(servers.size(), 1u) << "the delete before the failing insert is rolled back";
    EXPECT_EQ(servers[0].hostname, "kept.example");
}

TEST_F(DatabaseTest, WriteStepThatStartsAnotherWriteIsRefusedInsteadOfDeadlocking) {
    LogCapture log;
    bool inner = true;
    // `inner` starts as true, so the false checked below must come from the nested call. The outer
    // write still commits: refusing the inner one does not spoil it.
    EXPECT_TRUE(database()->write([&](DatabaseConnection*) { inner = database_->write([](DatabaseConnection*) {}); }));
    EXPECT_FALSE(inner);
    EXPECT_EQ(log.errors().size(), 1u);
}

TEST_F(DatabaseTest, ObjectsMatchingKeepStoredOrderAndBindValuesLiterally) {
    EXPECT_TRUE(database()->objects<RLMCustomDNSServer>(Predicate::equal("hostname", "a")).empty());
    // The fourth hostname is a fragment of SQL. Pasted into the query text it would turn the
    // condition into one that matches all four rows; bound as a value it matches its own row, the
    // one with dns "4".
    addDNS(*database(), {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"x' OR '1'='1", "4"}});
    auto matches = database()->objects<RLMCustomDNSServer>(Predicate::equal("hostname", "a"));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].dns, "1");
    EXPECT_EQ(matches[1].dns, "3");
    auto both = database()->objects<RLMCustomDNSServer>(Predicate::equal("hostname", "a") && Predicate::equal("dns", "3"));
    ASSERT_EQ(both.size(), 1u);
    auto injected = database()->objects<RLMCustomDNSServer>(Predicate::equal("hostname", "x' OR '1'='1"));
    ASSERT_EQ(injected.size(), 1u);
    EXPECT_EQ(injected[0].dns, "4");
    // A column name cannot be bound as a parameter, so a name that is not a plain property has to
    // be refused with an exception.
    EXPECT_THROW(database()->objects<RLMCustomDNSServer>(Predicate::equal("hostname\" OR 1=1 --", "a")),
                 std::invalid_argument);
}

// One way to spoil a closed database file. GoogleTest finds PrintTo by argument lookup and prints
// the case name instead of the raw bytes of the struct.
struct DamagedCase {
    const char* name;
    std::function<void(const fs::path& file)> damage;
    friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedFileTest : public DatabaseTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, IsMovedAsideAndReplacedByAFreshDatabase) {
    addDNS(*database(), {{"old.example", "5.5.5.5"}});
    // Each round replaces the list, so 100 rows remain, with 100 * (200 + 14) = 21,400 bytes of
    // text. That makes the file longer than byte 20,480, where the overwriting case stops.
    for (int i = 0; i < 50; ++i) addDNS(*database(), std::vector<CustomDNSServer>(100, {"filler.example", std::string(200, 'x')}));
    database_.reset();
    {
        sqlite3* db = nullptr;
        // Folds the log into the main file. Pages left in the log would take precedence over those
        // in the file and could hide the damage done next.
        sqlite3_open(file().c_str(), &db);
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    GetParam().damage(file());

    LogCapture log;
    LocalCustomDNSServersStorage storage(database());
    // The read triggers the opening, the check and the replacement. An empty list shows that no
    // old rows are carried over.
    EXPECT_TRUE(storage.customDNSServers().empty());
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[Realm] Can't open default.realm (", 0), 0u) << errors[0];
    EXPECT_EQ(asideFiles(folder()).size(), 1u);
    EXPECT_TRUE(database()->isPersistent());

    // The replacement must be a lasting database: the new row survives a reopen, and that reopen
    // sets no second file aside.
    addDNS(*database(), {{"new.example", "6.6.6.6"}});
    ASSERT_EQ(LocalCustomDNSServersStorage(reopen()).customDNSServers().size(), 1u);
    EXPECT_EQ(asideFiles(folder()).size(), 1u) << "the new file opens cleanly";
}

// The first three cases break the file's bytes, while the last two leave valid SQLite files whose
// content must be refused. The names double as test name suffixes, so they must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"Garbage",
                    [](const fs::path& f) {
                        std::ofstream out(f, std::ios::trunc | std::ios::binary);
                        out << std::string(8192, '\x5a');
                    }},
        DamagedCase{"TruncatedPages", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 3); }},
        DamagedCase{"OverwrittenPages",
                    [](const fs::path& f) {
                        // Opening with both in and out keeps the existing content, where a plain
                        // ofstream would cut the file to nothing. The write covers bytes 8192 to
                        // 20479, so the file header stays intact and the damage shows up further
                        // in.
                        std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
                        out.seekp(4096 * 2);
                        out << std::string(4096 * 3, '\x01');
                    }},
        DamagedCase{"NewerSchema",
                    [](const fs::path& f) {
                        // The file stays sound and just its version number changes, to one above
                        // the 30 that this code writes.
                        sqlite3* db = nullptr;
                        sqlite3_open(f.c_str(), &db);
                        sqlite3_exec(db, "PRAGMA user_version = 31", nullptr, nullptr, nullptr);
                        sqlite3_close(db);
                    }},
        DamagedCase{"ForeignTables",
                    [](const fs::path& f) {
                        // Removing the file first leaves `other` as the sole table. A new file has
                        // user_version 0, just like an empty database, so the version alone cannot
                        // give it away.
                        fs::remove(f);
                        sqlite3* db = nullptr;
                        sqlite3_open(f.c_str(), &db);
                        sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
                        sqlite3_close(db);
                    }}),
    [](const ::testing::TestParamInfo<DamagedCase>& param) { return std::string(param.param.name); });

// The check at opening is skipped only for a file that still has the digest recorded when
// this program last closed it cleanly; any other byte sequence is checked.
TEST_F(DatabaseTest, CleanCloseRecordsTheDigestAndOnlyThatExactFileSkipsTheCheck) {
    addDNS(*database(), {{"old.example", "5.5.5.5"}});
    for (int i = 0; i < 20; ++i) addDNS(*database(), std::vector<CustomDNSServer>(100, {"filler.example", std::string(200, 'x')}));
    // Asked for while the object still exists; the reset on the next line closes the database and
    // writes the record.
    auto record = database()->cleanCloseRecordPath();
    database_.reset();
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(modeOf(record), 0600u);
    std::ifstream recorded(record);
    // The stream iterators read the record byte for byte, so even a trailing newline would break
    // the match.
    EXPECT_EQ(LocalDatabase::fileDigest(file()), std::string(std::istreambuf_iterator<char>(recorded), {}));

    // Damage the pages and record the damaged file as if it had been left so: it opens
    // unchecked, which is what the record promises.
    auto damage = [&] {
        std::fstream out(file(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(4096 * 2);
        out << std::string(4096 * 3, '\x01');
    };
    damage();
    {
        std::ofstream out(record, std::ios::trunc);
        out << *LocalDatabase::fileDigest(file());
    }
    // Asking for the connection is enough to open the file; reading rows from the damaged pages
    // could fail for its own reasons.
    database()->connection();
    EXPECT_TRUE(asideFiles(folder()).empty()) << "the recorded file is not checked again";
    database_.reset();

    // The same damage with the record of another state is found and set aside.
    {
        // Written after the reset, because closing may record a digest again and would overwrite
        // this one.
        std::ofstream out(record, std::ios::trunc);
        out << "0000";
    }
    damage();
    LogCapture log;
    EXPECT_TRUE(LocalCustomDNSServersStorage(database()).customDNSServers().empty());
    EXPECT_EQ(asideFiles(folder()).size(), 1u);
}

TEST_F(DatabaseTest, CloseWhileAnotherConnectionHoldsTheLogRecordsNothingNew) {
    addDNS(*database(), {{"old.example", "5.5.5.5"}});
    auto record = database()->cleanCloseRecordPath();
    {
        // A planted text makes the two outcomes differ: it stays if closing records nothing and
        // disappears if a digest is written.
        std::ofstream out(record);
        out << "stale";
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    // sqlite3_open by itself does not touch the file. The insert makes this connection take part
    // and puts a change into the log, which SQLite folds in and removes only when the last
    // connection closes.
    sqlite3_exec(other, "INSERT INTO \"RLMCustomDNSServer\" (\"hostname\", \"dns\") VALUES ('x', 'y')", nullptr, nullptr,
                 nullptr);
    database_.reset();
    std::ifstream recorded(record);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "stale")
        << "the file is still changing; only a record of another state is left, which cannot match";
    sqlite3_close(other);
}

TEST_F(DatabaseTest, UnusableFolderFallsBackToMemorySoTheApplicationGoesOn) {
    {
        std::ofstream blocker(folder());  // a file where the folder should be
    }
    LogCapture log;
    LocalCustomDNSServersStorage storage(database());
    // The write and the read go through the same database object, which is what keeps the memory
    // data reachable.
    addDNS(*database(), {{"memory.example", "7.7.7.7"}});
    EXPECT_EQ(storage.customDNSServers().size(), 1u);
    EXPECT_FALSE(database()->isPersistent());
    EXPECT_FALSE(log.errors().empty());
}

TEST_F(DatabaseTest, ReadersSeeOneWholeWriteOrTheOtherNeverAMix) {
    auto db = database();
    // Rows are stored before the readers start, so a count other than 200 is never just the empty
    // beginning. Each write gives all 200 rows the same number, so two different dns values in one
    // read mean parts of two writes.
    addDNS(*db, std::vector<CustomDNSServer>(200, {"gen", "0"}));
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // The lambda holds references to locals of this test, so the threads must be joined before
        // it returns.
        readers.emplace_back([&] {
            LocalCustomDNSServersStorage storage(db);
            while (!stop) {
                auto servers = storage.customDNSServers();
                if (servers.size() != 200) ++mixed;
                for (const auto& s : servers) {
                    // front() is reached only inside the loop, so an empty result is counted by
                    // the size check and never dereferenced here.
                    if (s.dns != servers.front().dns) {
                        ++mixed;
                        break;
                    }
                }
                ++reads;
            }
        });
    }
    for (int generation = 1; generation <= 40; ++generation) {
        addDNS(*db, std::vector<CustomDNSServer>(200, {"gen", std::to_string(generation)}));
    }
    while (reads < 30) std::this_thread::yield();
    // The wait above asks for 30 reads in total, so the test cannot pass just because the writer
    // finished before a reader ran. The flag must be set before the joins, or the readers would
    // loop for good.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
} // namespace velmora::testing
