#include "AlwaysOnVPNHelper/HelperDatabase.h"

#include "AlwaysOnVPNHelper/HelperLog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>

namespace alwayson {

namespace {
bool exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

int userVersion(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
}

constexpr const char* createTable =
    "CREATE TABLE IF NOT EXISTS RLMHelperSettings ("
    "isKillSwitchEnabled INTEGER NOT NULL DEFAULT 0, "
    "killSwitchPauseCreated REAL, "
    "killSwitchPauseInterval REAL NOT NULL DEFAULT 0, "
    "allowedIps TEXT NOT NULL DEFAULT '[]')";

// Version 1 kept the same fields in RLMAssistantSettings. One new record with default
// values takes every value the old records hold, key by key, the last record winning;
// the old table goes.
constexpr const char* migrateFromVersion1 =
    "INSERT INTO RLMHelperSettings DEFAULT VALUES;"
    "UPDATE RLMHelperSettings SET "
    "isKillSwitchEnabled = COALESCE((SELECT isKillSwitchEnabled FROM RLMAssistantSettings "
    "  WHERE isKillSwitchEnabled IS NOT NULL ORDER BY rowid DESC LIMIT 1), isKillSwitchEnabled), "
    "killSwitchPauseCreated = COALESCE((SELECT killSwitchPauseCreated FROM RLMAssistantSettings "
    "  WHERE killSwitchPauseCreated IS NOT NULL ORDER BY rowid DESC LIMIT 1), killSwitchPauseCreated), "
    "killSwitchPauseInterval = COALESCE((SELECT killSwitchPauseInterval FROM RLMAssistantSettings "
    "  WHERE killSwitchPauseInterval IS NOT NULL ORDER BY rowid DESC LIMIT 1), killSwitchPauseInterval), "
    "allowedIps = COALESCE((SELECT allowedIps FROM RLMAssistantSettings "
    "  WHERE allowedIps IS NOT NULL ORDER BY rowid DESC LIMIT 1), allowedIps);"
    "DROP TABLE RLMAssistantSettings;";
} // namespace

HelperDatabase::HelperDatabase(std::filesystem::path containerPath)
    : containerPath_(std::move(containerPath)), serialQueue_(platform::DispatchQueue::makeSerial("HelperDatabase")) {
    std::error_code ec;
    if (!std::filesystem::is_directory(containerPath_, ec)) {
        std::filesystem::create_directories(containerPath_, ec);
        if (ec) HelperLog::write("[Realm] Can't create home path " + ec.message());
    }
    ::chmod(containerPath_.c_str(), 0700);
}

bool HelperDatabase::prepare(sqlite3* db, std::string& error) {
    sqlite3_busy_timeout(db, 5000);
    int version = userVersion(db);
    if (version == schemaVersion) return true;
    if (version < 0 || version > schemaVersion) {
        error = version < 0 ? std::string(sqlite3_errmsg(db)) : "schema version " + std::to_string(version) + " is newer";
        return false;
    }
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    // Another opener may have prepared the file meanwhile.
    version = userVersion(db);
    bool ok = true;
    if (version < schemaVersion) {
        ok = exec(db, createTable, error);
        if (ok && version == 1) ok = exec(db, migrateFromVersion1, error);
        if (ok) ok = exec(db, "PRAGMA user_version = 2", error);
    }
    std::string ignored;
    if (!ok) {
        exec(db, "ROLLBACK", ignored);
        return false;
    }
    return exec(db, "COMMIT", error);
}

sqlite3* HelperDatabase::open() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        std::string error;
        if (rc == SQLITE_OK && prepare(db, error)) {
            ::chmod(file().c_str(), 0600);
            return db;
        }
        if (error.empty()) error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        if (attempt > 0) {
            HelperLog::write("[Realm] Can't open " + file().string() + ": " + error);
            break;
        }
        // Set the unreadable file aside (never deleted: it may be needed to find out what
        // happened) and start afresh, so the helper keeps working.
        auto stamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
        auto aside = file();
        aside += ".unreadable-" + stamp;
        std::error_code ec;
        std::filesystem::rename(file(), aside, ec);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            auto extra = file();
            extra += suffix;
            std::filesystem::remove(extra, ec);
        }
        HelperLog::write("[Realm] Can't open " + file().string() + " (" + error + "); set aside as " + aside.string() +
                         " and replaced by a new file");
    }
    return nullptr;
}

HelperDatabase::~HelperDatabase() {
    serialQueue_->sync([this] {
        if (writer_) sqlite3_close(writer_);
        writer_ = nullptr;
    });
}

sqlite3* HelperDatabase::writer() {
    if (writer_) return writer_;
    writer_ = open();
    if (!writer_) return nullptr;
    // The write-ahead log with NORMAL syncing: a commit appends to the log without waiting
    // for the disk (an update answers in milliseconds); the log is synced at checkpoints.
    // A power cut may take back the last settings, never damage the file; the application
    // sends its state and allowed addresses again when it connects. The connection stays
    // open so that no reader's close is the last one (which would checkpoint every time).
    std::string error;
    if (!exec(writer_, "PRAGMA journal_mode=WAL", error) || !exec(writer_, "PRAGMA synchronous=NORMAL", error))
        HelperLog::write("[Realm] Keeps the rollback journal: " + error);
    return writer_;
}

bool HelperDatabase::write(const std::function<void(sqlite3*)>& block) {
    bool ok = false;
    serialQueue_->sync([&] {
        sqlite3* db = writer();
        if (!db) {
            HelperLog::write("[Realm] Encountered an error (the database cannot be opened) in write transaction");
            return;
        }
        std::string error;
        if (exec(db, "BEGIN IMMEDIATE", error)) {
            try {
                block(db);
                ok = exec(db, "COMMIT", error);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (!ok) {
                std::string ignored;
                exec(db, "ROLLBACK", ignored);
            }
        }
        if (!ok) {
            HelperLog::write("[Realm] Encountered an error (" + error + ") in write transaction");
            // The next write opens the file afresh (it may have been replaced or damaged).
            sqlite3_close(db);
            writer_ = nullptr;
        }
    });
    return ok;
}

bool HelperDatabase::read(const std::function<void(sqlite3*)>& block) {
    // Through the kept connection: opening the file for every read (the schema check, the
    // write-ahead log's index) cost more than the read. Outside a transaction it sees the
    // last commit of any writer.
    bool opened = false;
    std::exception_ptr failure;
    serialQueue_->sync([&] {
        sqlite3* db = writer();
        if (!db) return;
        opened = true;
        try {
            block(db);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return opened;
}

} // namespace alwayson
