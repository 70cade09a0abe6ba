#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <filesystem>
#include <functional>
#include <string>

struct sqlite3;

namespace alwayson {

// The helper's settings file, "assistant.realm": SQLite, schema version 2 in
// PRAGMA user_version, one table RLMHelperSettings whose columns are the settings'
// fields. A version-1 file (table RLMAssistantSettings) is migrated when first opened.
//
// Writes run synchronously on the serial queue "HelperDatabase", one transaction each,
// through one kept connection (write-ahead log, synced at checkpoints); reads go through
// the same connection on that queue. A file that cannot be opened as this
// schema (damaged, or written by a newer helper) is set aside under a new name and
// replaced by a fresh one, with a log line, so the kill switch keeps working.
class HelperDatabase {
public:
    static constexpr int schemaVersion = 2;
    static constexpr const char* dbFileName = "assistant.realm";

    // Creates the data folder (0700) when it is missing.
    explicit HelperDatabase(std::filesystem::path containerPath);
    virtual ~HelperDatabase();

    // Runs the block inside one write transaction; false when the transaction failed
    // (the error is logged as "[Realm] Encountered an error (…) in write transaction").
    virtual bool write(const std::function<void(sqlite3*)>& block);
    // Runs the block with the open connection on the serial queue (the caller waits);
    // false when the file could not be opened.
    virtual bool read(const std::function<void(sqlite3*)>& block);

    const std::filesystem::path& containerPath() const { return containerPath_; }
    std::filesystem::path file() const { return containerPath_ / dbFileName; }

private:
    sqlite3* open();
    // The one connection writes go through, kept open on the serial queue.
    sqlite3* writer();
    bool prepare(sqlite3* db, std::string& error);

    std::filesystem::path containerPath_;
    platform::QueuePtr serialQueue_;
    sqlite3* writer_ = nullptr;  // only on serialQueue_
};

} // namespace alwayson
