#pragma once

#include "LocalDatabase/Statement.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;

namespace velmora {

// One open connection to the database file. Reads use one per thread; writes use the
// one of the write queue. Statements are prepared once per connection and reused.
class DatabaseConnection {
public:
    // Opens (and creates when asked) the file; throws DatabaseException.
    DatabaseConnection(const std::string& uri, bool create);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // A cached statement for the text, rewound and without bindings. A statement is
    // not re-entrant: finish (or reset) it before the same text is prepared again.
    Statement& prepare(const std::string& sql);
    // Runs statements that take no parameters.
    void exec(const std::string& sql);
    int64_t lastInsertRowId() const;
    int changes() const;
    sqlite3* handle() const { return db_; }

    // Read transactions nest: only the outermost one begins and ends.
    void beginRead();
    void endRead();

    void beginWrite();
    void commit();
    void rollback();
    bool inTransaction() const;
    // Gives back the page cache's memory that no open statement holds.
    void releaseCache();

    int64_t userVersion();
    void setUserVersion(int64_t version);
    bool tableExists(const std::string& table);

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
    int readDepth_ = 0;
};

} // namespace velmora
