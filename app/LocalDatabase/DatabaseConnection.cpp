#include "LocalDatabase/DatabaseConnection.h"

#include "LocalDatabase/DatabaseException.h"

#include <sqlite3.h>

#include <mutex>

namespace velmora {

namespace {

DatabaseError errorFor(int rc) {
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return DatabaseError::damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DatabaseError::busy;
    case SQLITE_CONSTRAINT: return DatabaseError::constraint;
    case SQLITE_CANTOPEN: return DatabaseError::cannotOpen;
    default: return DatabaseError::statementFailed;
    }
}

constexpr int kBusyTimeoutMilliseconds = 5000;

// Before the process's first connection (SQLite refuses the setting once it is set up):
// no connection takes an up-front block for its page cache. By default each takes room for
// some twenty pages when it opens (about 75 KB), used or not; the program keeps one reading
// connection per thread that reads, and most read a few pages. Pages are taken as they
// are read instead.
void configureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

} // namespace

DatabaseConnection::DatabaseConnection(const std::string& uri, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    configureSqliteOnce();
    int rc = sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseException(DatabaseError::cannotOpen, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
}

DatabaseConnection::~DatabaseConnection() {
    statements_.clear();
    sqlite3_close_v2(db_);
}

Statement& DatabaseConnection::prepare(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        it = statements_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    } else {
        it->second->reset();
    }
    return *it->second;
}

void DatabaseConnection::exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DatabaseException(errorFor(rc), message);
    }
}

int64_t DatabaseConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int DatabaseConnection::changes() const { return sqlite3_changes(db_); }

void DatabaseConnection::beginRead() {
    if (readDepth_++ == 0 && sqlite3_get_autocommit(db_)) {
        try {
            exec("BEGIN DEFERRED");
        } catch (...) {
            readDepth_ = 0;
            throw;
        }
    }
}

void DatabaseConnection::endRead() {
    if (readDepth_ == 0) return;
    if (--readDepth_ == 0 && !sqlite3_get_autocommit(db_)) {
        // Nothing was changed, so ending the snapshot cannot lose anything.
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
}

void DatabaseConnection::beginWrite() { exec("BEGIN IMMEDIATE"); }

void DatabaseConnection::commit() { exec("COMMIT"); }

void DatabaseConnection::rollback() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool DatabaseConnection::inTransaction() const { return !sqlite3_get_autocommit(db_); }

void DatabaseConnection::releaseCache() { sqlite3_db_release_memory(db_); }

int64_t DatabaseConnection::userVersion() {
    auto& statement = prepare("PRAGMA user_version");
    int64_t version = statement.step() ? statement.int64(0) : 0;
    statement.reset();
    return version;
}

void DatabaseConnection::setUserVersion(int64_t version) {
    // PRAGMA takes no parameters; the value is a number we produce ourselves.
    exec("PRAGMA user_version = " + std::to_string(version));
}

bool DatabaseConnection::tableExists(const std::string& table) {
    auto& statement = prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
    statement.bind(1, table);
    bool exists = statement.step();
    statement.reset();
    return exists;
}

} // namespace velmora
