#pragma once

#include "LocalDatabase/Database.h"
#include "platform/concurrency/DispatchQueue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace platform {
class UserDefaults;
}

namespace velmora {

// The one database file of the application, "default.realm" in the application-support
// folder named by the bundle identifier. The file is opened on first use: an older file
// is migrated to the current schema, and a file that cannot be opened or migrated is
// moved aside under a timestamped name and replaced by a new, empty one. Writes run one
// at a time on the serial queue "Database", each in one transaction; reads run on the
// calling thread over a connection of that thread.
class LocalDatabase : public Database {
public:
    struct Options {
        // The application-support folder; the bundle identifier's folder goes inside.
        std::filesystem::path applicationSupport;
        std::string bundle;
        // Where the migration of very old files finds the settings they kept outside.
        std::shared_ptr<platform::UserDefaults> userDefaults;
    };

    // The application's own file (XDG data folder, bundle identifier, standard defaults).
    LocalDatabase();
    explicit LocalDatabase(Options options);
    ~LocalDatabase() override;
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    const std::string dbFileName = "default.realm";
    const std::string& bundle() const { return bundle_; }
    // The folder of the file.
    const std::filesystem::path& containerPath() const { return containerPath_; }
    std::filesystem::path filePath() const { return containerPath_ / dbFileName; }
    // False while the file could not be opened at all and the data lives in memory only.
    bool isPersistent();
    // Where the file's digest is kept when the last connection of this object closes with
    // nothing left in the write-ahead log; a file that still has that digest when opened
    // again is not checked again.
    std::filesystem::path cleanCloseRecordPath() const;
    // The file's BLAKE2b digest in hexadecimal; nothing when it cannot be read.
    static std::optional<std::string> fileDigest(const std::filesystem::path& path);

    std::shared_ptr<DatabaseConnection> connection() override;
    bool write(const WriteBlock& block) override;

private:
    void createContainerFolder();
    void moveLegacyDatabaseFile();
    // Opens the file once: migration, recovery, the write connection.
    void open();
    std::unique_ptr<DatabaseConnection> openFile();
    void moveAside(const std::string& reason);
    bool isUnchangedSinceCleanClose() const;
    void recordCleanClose();

    std::filesystem::path applicationSupport_;
    std::string bundle_;
    std::filesystem::path containerPath_;
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    std::shared_ptr<platform::DispatchQueue> serialQueue_;

    std::mutex openMutex_;
    bool opened_ = false;
    std::string uri_;
    bool persistent_ = true;
    std::unique_ptr<DatabaseConnection> writeConnection_;

    std::mutex readMutex_;
    std::unordered_map<std::thread::id, std::shared_ptr<DatabaseConnection>> readConnections_;
};

} // namespace velmora
