#include "LocalDatabase/LocalDatabase.h"

#include "LocalDatabase/DatabaseException.h"
#include "LocalDatabase/DatabaseLog.h"
#include "LocalDatabase/DatabaseMigration.h"
#include "LocalDatabase/DatabaseSchema.h"
#include "platform/storage/AtomicFile.h"
#include "platform/system/Bundle.h"
#include "platform/concurrency/Clock.h"
#include "platform/storage/Folders.h"
#include "platform/storage/UserDefaults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Moves without ever replacing what is at the destination.
bool moveNoReplace(const fs::path& from, const fs::path& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errnoText(errno);
    return false;
}

std::string timestamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(platform::Clock::shared()->now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

// The URI form lets SQLite take any file name; '?' and '#' would end the path.
std::string fileUri(const fs::path& path) {
    std::string uri = "file:";
    for (char c : path.string()) {
        if (c == '?' || c == '#' || c == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri;
}

bool isEmptyDatabase(DatabaseConnection& connection) {
    auto& statement = connection.prepare("SELECT count(*) FROM sqlite_schema");
    bool empty = statement.step() && statement.int64(0) == 0;
    statement.reset();
    return empty;
}

DatabaseException newerSchema(int64_t version) {
    return DatabaseException(DatabaseError::newerSchema, "the file has schema version " + std::to_string(version) +
                                                             ", newer than " + std::to_string(DatabaseSchema::version));
}

// Only what the file holds is a reason to set it aside; a lock held too long, a folder
// that cannot be written or a statement that failed is not, and the file stays.
bool isReasonToSetAside(DatabaseError error) {
    return error == DatabaseError::damaged || error == DatabaseError::newerSchema ||
           error == DatabaseError::migrationFailed;
}

std::atomic<uint64_t> memoryDatabaseCounter{0};

std::optional<std::string> readSmall(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

bool existsWithContent(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// How much of the file the check reads mapped; the rest of a larger file goes through the cache.
constexpr int64_t kCheckMappingBytes = 256LL * 1024 * 1024;

} // namespace

LocalDatabase::LocalDatabase()
    : LocalDatabase(Options{platform::Folders::applicationSupport(),
                            platform::Bundle::main().identifier().value_or(""), platform::UserDefaults::standard()}) {}

LocalDatabase::LocalDatabase(Options options)
    : applicationSupport_(std::move(options.applicationSupport)),
      bundle_(std::move(options.bundle)),
      userDefaults_(std::move(options.userDefaults)),
      serialQueue_(platform::DispatchQueue::makeSerial("Database")) {
    containerPath_ = bundle_.empty() ? applicationSupport_ : applicationSupport_ / bundle_;
    createContainerFolder();
    moveLegacyDatabaseFile();
}

LocalDatabase::~LocalDatabase() {
    // Let a write that is still queued finish before its connection goes.
    serialQueue_->sync([] {});
    {
        std::lock_guard lock(readMutex_);
        readConnections_.clear();
    }
    std::lock_guard lock(openMutex_);
    bool wasFile = opened_ && persistent_ && writeConnection_;
    writeConnection_.reset();
    if (wasFile) recordCleanClose();
}

fs::path LocalDatabase::cleanCloseRecordPath() const { return containerPath_ / (dbFileName + ".closed"); }

std::optional<std::string> LocalDatabase::fileDigest(const fs::path& path) {
    if (sodium_init() < 0) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    std::vector<unsigned char> buffer(256 * 1024);
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    ::close(fd);
    if (n < 0) return std::nullopt;
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state, digest, sizeof digest);
    std::string text(sizeof digest * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), digest, sizeof digest);
    text.pop_back();
    return text;
}

bool LocalDatabase::isUnchangedSinceCleanClose() const {
    fs::path log = filePath();
    log += "-wal";
    // Changes still in the write-ahead log are not in the main file.
    if (existsWithContent(log)) return false;
    auto recorded = readSmall(cleanCloseRecordPath());
    if (!recorded) return false;
    auto digest = fileDigest(filePath());
    return digest && *digest == *recorded;
}

void LocalDatabase::recordCleanClose() {
    // With the last connection closed the log has been folded into the file and removed;
    // a log still there belongs to another process that has the file open.
    fs::path log = filePath();
    log += "-wal";
    // An earlier record stays: it can only ever match the file it was made for.
    if (existsWithContent(log)) return;
    if (auto digest = fileDigest(filePath())) platform::AtomicFile::write(cleanCloseRecordPath(), *digest, 0600);
}

void LocalDatabase::createContainerFolder() {
    std::error_code error;
    if (fs::exists(containerPath_, error)) {
        ::chmod(containerPath_.c_str(), 0700);
        return;
    }
    fs::create_directories(containerPath_, error);
    if (error) {
        DatabaseLog::error("[Realm] Can't create home path " + error.message());
        return;
    }
    ::chmod(containerPath_.c_str(), 0700);
}

void LocalDatabase::moveLegacyDatabaseFile() {
    fs::path legacy = applicationSupport_ / dbFileName;
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(legacy, ignored))) return;
    std::string error;
    if (!moveNoReplace(legacy, filePath(), error)) {
        DatabaseLog::error("[Realm] Can't move default.realm file " + error);
        return;
    }
    // The write-ahead log holds committed changes that are not in the main file yet.
    fs::path legacyLog = legacy;
    legacyLog += "-wal";
    fs::path log = filePath();
    log += "-wal";
    if (fs::exists(legacyLog, ignored)) moveNoReplace(legacyLog, log, error);
}

bool LocalDatabase::isPersistent() {
    open();
    std::lock_guard lock(openMutex_);
    return persistent_;
}

std::unique_ptr<DatabaseConnection> LocalDatabase::openFile() {
    fs::path path = filePath();
    // Create the file ourselves so that it and its companions are private from the start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw DatabaseException(DatabaseError::cannotOpen, errnoText(errno));
    ::fchmod(fd, 0600);
    ::close(fd);

    auto connection = std::make_unique<DatabaseConnection>(fileUri(path), false);
    {
        auto& mode = connection->prepare("PRAGMA journal_mode = WAL");
        std::string result = mode.step() ? mode.text(0) : std::string();
        mode.reset();
        if (result != "wal") throw DatabaseException(DatabaseError::cannotOpen, "cannot use write-ahead logging");
    }
    connection->exec("PRAGMA synchronous = NORMAL");
    // A catalogue replace touches some 1,000 pages, more than SQLite's default cache of
    // 2 MB holds: pages were written out to the log before the commit and read back again
    // (about 2,000 reads a replace). The writer's cache may grow to what a transaction
    // needs; write() gives the memory back after each transaction.
    connection->exec("PRAGMA cache_size = -16384");
    // A file that is byte for byte what this program left when it last closed it cleanly
    // has nothing new to check; hashing it costs a fraction of the check.
    if (!isUnchangedSinceCleanClose()) {
        // The check reads every page once; mapped, the pages are not copied into this
        // connection's cache first. The mapping ends with the check.
        connection->exec("PRAGMA mmap_size = " + std::to_string(kCheckMappingBytes));
        auto& check = connection->prepare("PRAGMA quick_check(1)");
        std::string result = check.step() ? check.text(0) : std::string();
        check.reset();
        connection->exec("PRAGMA mmap_size = 0");
        if (result != "ok") throw DatabaseException(DatabaseError::damaged, "database disk image is malformed");
    }

    int64_t version = connection->userVersion();
    if (version == DatabaseSchema::version) return connection;
    if (version > DatabaseSchema::version) throw newerSchema(version);

    // Another process may be creating or migrating this very file right now. What to do
    // is decided only while holding the write lock, from what the file holds by then.
    connection->beginWrite();
    try {
        version = connection->userVersion();
        if (version == DatabaseSchema::version) {
            connection->commit();
            return connection;
        }
        if (version > DatabaseSchema::version) throw newerSchema(version);
        if (version == 0 && !isEmptyDatabase(*connection)) {
            throw DatabaseException(DatabaseError::damaged, "the file holds tables of another program");
        }
        if (version == 0) {
            try {
                DatabaseSchema::create(*connection);
            } catch (const DatabaseException& e) {
                // Tables that cannot be created say nothing about the file itself, unless
                // SQLite found it malformed on the way.
                if (e.code() == DatabaseError::damaged) throw;
                throw DatabaseException(DatabaseError::cannotOpen, std::string("cannot create the tables: ") + e.what());
            }
        } else {
            try {
                DatabaseSchema::update(*connection);
                migrateDatabase(*connection, static_cast<uint64_t>(version), userDefaults_.get());
            } catch (const DatabaseException& e) {
                throw DatabaseException(DatabaseError::migrationFailed, "migration from schema version " +
                                                                             std::to_string(version) + " failed: " + e.what());
            }
        }
        connection->setUserVersion(DatabaseSchema::version);
        connection->commit();
    } catch (...) {
        connection->rollback();
        throw;
    }
    return connection;
}

void LocalDatabase::moveAside(const std::string& reason) {
    fs::path path = filePath();
    std::string base = dbFileName + "." + timestamp() + ".damaged";
    fs::path aside = containerPath_ / base;
    std::error_code ignored;
    for (int n = 2; fs::exists(aside, ignored); ++n) aside = containerPath_ / (base + "-" + std::to_string(n));
    std::string error;
    if (moveNoReplace(path, aside, error)) {
        for (const char* suffix : {"-wal", "-shm"}) {
            fs::path companion = path;
            companion += suffix;
            if (!fs::exists(companion, ignored)) continue;
            fs::path asideCompanion = aside;
            asideCompanion += suffix;
            if (std::string(suffix) == "-wal") {
                moveNoReplace(companion, asideCompanion, error);
            } else {
                fs::remove(companion, ignored);
            }
        }
        DatabaseLog::error("[Realm] Can't open " + dbFileName + " (" + reason + "), moved it aside to " +
                           aside.filename().string() + " and created a new database");
    } else {
        DatabaseLog::error("[Realm] Can't open " + dbFileName + " (" + reason + ") and can't move it aside (" + error +
                           ")");
    }
}

void LocalDatabase::open() {
    std::lock_guard lock(openMutex_);
    if (opened_) return;
    opened_ = true;
    uri_ = fileUri(filePath());
    try {
        writeConnection_ = openFile();
        return;
    } catch (const DatabaseException& e) {
        writeConnection_.reset();
        if (isReasonToSetAside(e.code())) {
            moveAside(e.what());
        } else {
            DatabaseLog::error("[Realm] Can't open " + dbFileName + " (" + e.what() + "), trying once more");
        }
    }
    try {
        writeConnection_ = openFile();
        return;
    } catch (const DatabaseException& e) {
        writeConnection_.reset();
        DatabaseLog::error("[Realm] Can't create a new " + dbFileName + " (" + e.what() +
                           "), keeping the data in memory until the application quits");
    }
    // Last resort: the application goes on with a database that lives as long as the process.
    persistent_ = false;
    uri_ = "file:velmora-memory-" + std::to_string(::getpid()) + "-" + std::to_string(++memoryDatabaseCounter) +
           "?mode=memory&cache=shared";
    writeConnection_ = std::make_unique<DatabaseConnection>(uri_, true);
    writeConnection_->beginWrite();
    DatabaseSchema::create(*writeConnection_);
    writeConnection_->setUserVersion(DatabaseSchema::version);
    writeConnection_->commit();
}

std::shared_ptr<DatabaseConnection> LocalDatabase::connection() {
    open();
    std::shared_ptr<DatabaseConnection> pooled;
    {
        std::lock_guard lock(readMutex_);
        auto& slot = readConnections_[std::this_thread::get_id()];
        if (!slot) slot = std::make_shared<DatabaseConnection>(uri_, false);
        pooled = slot;
    }
    pooled->beginRead();
    return std::shared_ptr<DatabaseConnection>(pooled.get(), [pooled](DatabaseConnection*) { pooled->endRead(); });
}

bool LocalDatabase::write(const WriteBlock& block) {
    if (serialQueue_->isCurrent()) {
        DatabaseLog::error("[Realm] Encountered an error (a write step started another write) in write transaction");
        return false;
    }
    bool committed = false;
    serialQueue_->sync([&] {
        try {
            open();
        } catch (const std::exception& e) {
            DatabaseLog::error(std::string("[Realm] Encountered an error (") + e.what() + ") in write transaction");
            return;
        }
        DatabaseConnection& connection = *writeConnection_;
        try {
            connection.beginWrite();
            block(&connection);
            connection.commit();
            committed = true;
        } catch (const std::exception& e) {
            connection.rollback();
            DatabaseLog::error(std::string("[Realm] Encountered an error (") + e.what() + ") in write transaction");
        }
        connection.releaseCache();
    });
    return committed;
}

} // namespace velmora
