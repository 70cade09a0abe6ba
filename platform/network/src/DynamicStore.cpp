/*
 * Keeps a key-value store in one JSON file that several processes share. Readers take no lock:
 * they open the file, check it and parse all of it on each call. Writers go through writeLocked,
 * which holds a lock file while it reads the table again, applies one change and replaces the
 * file. A table-wide generation number stamps the entry being changed. For notifications, a
 * DynamicStoreWatcher thread calls storeChanged, which compares the stamps with those in seen_ and
 * posts the changed watched keys to the queue; mutex_ guards that notification state, not the
 * file.
 */
#include "platform/network/DynamicStore.h"

#include "platform/storage/AtomicFile.h"
#include "DynamicStoreWatcher.h"
#include "platform/base/BundleInfo.h"
#include "platform/storage/Folders.h"
#include "platform/base/PlatformLog.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {
constexpr const char* kStoreFileName = "DynamicStore.json";

// The error number is a parameter because building the message can itself change errno; callers
// save it first.
[[noreturn]] void throwSystem(DynamicStoreStatus status, const std::string& what, int err) {
    throw DynamicStoreError(status, what + ": " + std::strerror(err), err);
}

// A read-only file system counts as denied access, like missing permission; other errors, such as
// ENOSPC, mean that the store is unavailable.
DynamicStoreStatus statusForErrno(int err) {
    return (err == EACCES || err == EPERM || err == EROFS) ? DynamicStoreStatus::accessDenied
                                                           : DynamicStoreStatus::storeUnavailable;
}

// A file or folder that someone other than root could have written is not trusted:
// root processes act on what the store says.
bool trustworthy(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

void validateKey(const std::string& key) {
    if (key.empty() || key.find('\0') != std::string::npos) {
        throw DynamicStoreError(DynamicStoreStatus::invalidArgument, "A dynamic-store key must be a non-empty text");
    }
}

// Patterns use POSIX extended syntax. No groups are captured, since callers ask only whether a key
// matches. A malformed pattern becomes an invalidArgument error instead of a std::regex_error.
std::regex compilePattern(const std::string& pattern) {
    try {
        return std::regex(pattern, std::regex::extended | std::regex::nosubs);
    } catch (const std::regex_error& e) {
        throw DynamicStoreError(DynamicStoreStatus::invalidArgument,
                                "Invalid dynamic-store key pattern \"" + pattern + "\": " + e.what());
    }
}

// Holds an exclusive lock on the store's lock file until it goes out of scope.
//
// Only the store's owner ever opens the lock file (readers need no lock: every write is an
// atomic rename), so it is created 0600 and a file left with a wider mode is narrowed. A
// descriptor someone opened before that still lets them hold the lock, so the wait for it
// is bounded: past the limit the write fails with a logged error rather than hang.
class FileLock {
public:
    // When the constructor throws, the destructor does not run, so the failure paths after the
    // open close the descriptor themselves. O_NOFOLLOW makes the open fail if the last part of the
    // path is a symbolic link.
    FileLock(const fs::path& path, std::chrono::milliseconds limit) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            int err = errno;
            throwSystem(statusForErrno(err), "Cannot open the dynamic-store lock " + path.string(), err);
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd_);
            throw DynamicStoreError(DynamicStoreStatus::damagedStore,
                                    "The dynamic-store lock " + path.string() + " is not a file of the store's owner");
        }
        // The mask 07777 also covers the set-id and sticky bits, so a mode of 04600 is reset to
        // 0600 too.
        if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) {
            int err = errno;
            ::close(fd_);
            throwSystem(statusForErrno(err), "Cannot restrict the dynamic-store lock " + path.string(), err);
        }
        // The lock is tried before the deadline is looked at, so even a limit of zero gets one
        // attempt. The steady clock keeps the wait unaffected by changes of the system time.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                return;
            }
            int err = errno;
            if (err == EINTR) {
                continue;
            }
            if (err != EWOULDBLOCK) {
                ::close(fd_);
                throwSystem(DynamicStoreStatus::storeUnavailable, "Cannot lock the dynamic store", err);
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                ::close(fd_);
                const std::string text = "Gave up waiting " + std::to_string(limit.count()) +
                                         " ms for the dynamic-store lock " + path.string();
                PlatformLog::error("[DynamicStore] " + text);
                throw DynamicStoreError(DynamicStoreStatus::storeUnavailable, text, ETIMEDOUT);
            }
            // The pauses grow 1, 2, 4, 5, 5 ms and are cut to the time left. With a limit of 10 ms
            // they are about 1, 2, 4 and 3, so the last attempt comes at the deadline.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(5));
        }
    }
    // The lock belongs to this open file description, so closing it releases the lock. Two threads
    // of one process that each open the file exclude one another as well.
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};
} // namespace

fs::path DynamicStore::systemStorePath() { return fs::path("/run") / BundleInfo::identifier / kStoreFileName; }

// A non-empty home variable selects the runtime folder and turns production off. That drops the
// root-ownership and key-prefix checks, narrows the file modes to the owner, and lets a writer
// replace a damaged table.
DynamicStore::Options DynamicStore::defaultOptions() {
    const char* home = std::getenv("VELMORA_HOME");
    if (home != nullptr && *home != '\0') {
        return {Folders::runtime() / kStoreFileName, false};
    }
    return {systemStorePath(), true};
}

std::shared_ptr<DynamicStore> DynamicStore::create(std::string name, Callback callback) {
    return create(std::move(name), std::move(callback), defaultOptions());
}

std::shared_ptr<DynamicStore> DynamicStore::create(std::string name, Callback callback, Options options) {
    // The object must be owned by a shared_ptr, because storeChanged uses weak_from_this for the
    // callbacks it posts.
    return std::shared_ptr<DynamicStore>(new DynamicStore(std::move(name), std::move(callback), std::move(options)));
}

DynamicStore::DynamicStore(std::string name, Callback callback, Options options)
    : name_(std::move(name)), callback_(std::move(callback)), options_(std::move(options)) {}

// Stopping the watcher joins its thread while the mutex, queue and seen_ that storeChanged uses
// still exist. mutex_ must not be held here, since that thread may be waiting for it.
DynamicStore::~DynamicStore() { watcher_.reset(); }

// Null and binary values are refused at any depth, so {"a": [1, null]} fails because of its inner
// null. Empty objects and arrays pass.
bool DynamicStore::isPropertyList(const Value& value) {
    switch (value.type()) {
    case Value::value_t::object:
        return std::all_of(value.begin(), value.end(), [](const Value& v) { return isPropertyList(v); });
    case Value::value_t::array:
        return std::all_of(value.begin(), value.end(), [](const Value& v) { return isPropertyList(v); });
    case Value::value_t::string:
    case Value::value_t::boolean:
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return true;
    default:
        return false;
    }
}

DynamicStore::Table DynamicStore::readTable() const {
    Table table;
    int fd = ::open(options_.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        int err = errno;
        // A store that was never written reads as an empty table, not as an error.
        if (err == ENOENT) {
            return table;
        }
        throwSystem(statusForErrno(err), "Cannot read the dynamic store " + options_.path.string(), err);
    }
    struct stat st {};
    // The checks use the open descriptor, so they concern the very file that is read, even if a
    // writer renames a new one into place meanwhile. The ownership check applies in production
    // only.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (options_.production && !trustworthy(st))) {
        ::close(fd);
        throw DynamicStoreError(DynamicStoreStatus::damagedStore,
                                "The dynamic store " + options_.path.string() + " is not a root-owned file");
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    // With exceptions turned off, malformed text gives a discarded value, which the test below
    // reports as damagedStore. An empty file ends there too.
    auto parsed = Value::parse(text, nullptr, false);
    auto damaged = [&] {
        return DynamicStoreError(DynamicStoreStatus::damagedStore,
                                 "The dynamic store " + options_.path.string() + " cannot be read");
    };
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("entries") || !parsed["entries"].is_object()) {
        throw damaged();
    }
    // A generation that is absent or not an unsigned integer, such as -1 or 1.0, is passed over
    // and the table keeps its default.
    if (auto g = parsed.find("generation"); g != parsed.end() && g->is_number_unsigned()) {
        table.generation = g->get<uint64_t>();
    }
    // One bad entry rejects the whole table. Skipping it instead would let the next write silently
    // drop that key from the file.
    for (auto& [key, entry] : parsed["entries"].items()) {
        if (!entry.is_object() || !entry.contains("value") || !isPropertyList(entry["value"])) {
            throw damaged();
        }
        Entry e;
        e.value = entry["value"];
        if (auto g = entry.find("generation"); g != entry.end() && g->is_number_unsigned()) {
            e.generation = g->get<uint64_t>();
        }
        table.entries.emplace(key, std::move(e));
    }
    return table;
}

// In production the two system prefixes need an effective uid of 0. Other keys pass here, and the
// permissions of the folder and files then decide.
void DynamicStore::checkWritable(const std::string& key) const {
    validateKey(key);
    if (options_.production && ::geteuid() != 0 && (key.rfind("State:/", 0) == 0 || key.rfind("Setup:/", 0) == 0)) {
        throw DynamicStoreError(DynamicStoreStatus::accessDenied, "Only root may write the key " + key, EPERM);
    }
}

// Runs one read-change-write cycle. The table is read only after the lock is held; reading it
// earlier would let two writers start from the same table and the later one undo the other's
// change. When change returns false the file is left as it is, so watchers hear nothing.
void DynamicStore::writeLocked(const std::function<bool(Table&)>& change) {
    const fs::path folder = options_.path.parent_path();
    const unsigned folderMode = options_.production ? 0755 : 0700;
    const unsigned fileMode = options_.production ? 0644 : 0600;
    if (!Folders::ensure(folder, folderMode)) {
        int err = errno != 0 ? errno : ENOENT;
        throwSystem(statusForErrno(err), "Cannot create the dynamic-store folder " + folder.string(), err);
    }
    if (options_.production) {
        struct stat st {};
        // lstat does not follow a link, so a symbolic link in the folder's place fails the
        // directory test.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trustworthy(st)) {
            throw DynamicStoreError(DynamicStoreStatus::damagedStore,
                                    "The dynamic-store folder " + folder.string() + " is not a root-owned folder");
        }
    }
    FileLock lock(folder / (options_.path.filename().string() + ".lock"), options_.lockWait);
    Table table;
    try {
        table = readTable();
    } catch (const DynamicStoreError& e) {
        // A table that cannot be parsed is replaced rather than left to block every writer;
        // an untrusted one is never used as the base of a write.
        if (e.status() != DynamicStoreStatus::damagedStore || options_.production) {
            throw;
        }
    }
    if (!change(table)) {
        return;
    }
    Value entries = Value::object();
    for (const auto& [key, entry] : table.entries) {
        entries[key] = Value{{"generation", entry.generation}, {"value", entry.value}};
    }
    Value document{{"generation", table.generation}, {"entries", std::move(entries)}};
    // Cleared so that a failed write that sets no errno is reported as EIO, not as some earlier
    // call's error.
    errno = 0;
    if (!AtomicFile::write(options_.path, document.dump(), fileMode)) {
        int err = errno != 0 ? errno : EIO;
        throwSystem(statusForErrno(err), "Cannot write the dynamic store " + options_.path.string(), err);
    }
}

std::optional<DynamicStore::Value> DynamicStore::copyValue(const std::string& key) const {
    validateKey(key);
    auto table = readTable();
    auto it = table.entries.find(key);
    if (it == table.entries.end()) {
        return std::nullopt;
    }
    return it->second.value;
}

std::map<std::string, DynamicStore::Value> DynamicStore::copyAll() const {
    std::map<std::string, Value> all;
    // The range refers to a member of the temporary table, which keeps that table alive for the
    // whole loop, so its values can be moved out.
    for (auto& [key, entry] : readTable().entries) {
        all.emplace(key, std::move(entry.value));
    }
    return all;
}

std::vector<std::string> DynamicStore::copyKeyList(const std::string& pattern) const {
    auto regex = compilePattern(pattern);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : readTable().entries) {
        // The whole key must match: "State:/Network" does not find "State:/Network/Global/IPv4",
        // but "State:/Network/.*" does.
        if (std::regex_match(key, regex)) {
            keys.push_back(key);
        }
    }
    return keys;
}

void DynamicStore::setValue(const std::string& key, const Value& value) {
    checkWritable(key);
    if (!isPropertyList(value)) {
        throw DynamicStoreError(DynamicStoreStatus::invalidArgument, "The value of " + key + " is not a property list");
    }
    writeLocked([&](Table& table) {
        auto it = table.entries.find(key);
        // Storing an equal value changes nothing: it keeps the old stamp and notifies no one.
        if (it != table.entries.end() && it->second.value == value) {
            return false;
        }
        // The counter is raised first and the entry takes the new number: at table generation 7,
        // both become 8.
        table.entries[key] = Entry{value, ++table.generation};
        return true;
    });
}

bool DynamicStore::removeValue(const std::string& key) {
    checkWritable(key);
    bool removed = false;
    writeLocked([&](Table& table) {
        removed = table.entries.erase(key) > 0;
        if (removed) {
            // A removal uses up a number too. A key stamped 8, removed at 9 and set again gets 10,
            // so a watcher that missed the removal still sees a difference.
            ++table.generation;
        }
        return removed;
    });
    return removed;
}

// Replaces both lists. The patterns are compiled before the lock is taken and anything is stored,
// so an invalid one throws and leaves the old lists in force.
void DynamicStore::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    std::vector<std::regex> compiled;
    compiled.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        compiled.push_back(compilePattern(pattern));
    }
    std::lock_guard lock(mutex_);
    watchKeys_ = std::move(keys);
    watchPatterns_ = std::move(compiled);
}

// A queue starts the watching, or just takes the old queue's place if a watcher already runs, with
// the baseline kept. Null stops the watching, though a callback already posted may still arrive.
void DynamicStore::setDispatchQueue(QueuePtr queue) {
    if (!queue) {
        std::unique_ptr<DynamicStoreWatcher> stopped;
        {
            std::lock_guard lock(mutex_);
            queue_.reset();
            stopped = std::move(watcher_);
        }
        return; // the watcher stops here, outside the lock its thread may be waiting for
    }
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    if (watcher_) {
        return;
    }
    const fs::path folder = options_.path.parent_path();
    if (!Folders::ensure(folder, options_.production ? 0755 : 0700)) {
        queue_.reset();
        throw DynamicStoreError(DynamicStoreStatus::storeUnavailable,
                                "The dynamic-store folder " + folder.string() + " does not exist", ENOENT);
    }
    try {
        // mutex_ is held until the baseline is complete, so if the new thread reports a change at
        // once, storeChanged waits for it.
        watcher_ = std::make_unique<DynamicStoreWatcher>(options_.path, [this] { storeChanged(); });
    } catch (...) {
        queue_.reset();
        throw;
    }
    // The baseline is taken after the watch exists, so no change falls between the two.
    seen_.clear();
    try {
        for (const auto& [key, entry] : readTable().entries) {
            seen_[key] = entry.generation;
        }
    } catch (const DynamicStoreError&) {
        // An unreadable store counts as empty; the next good table is compared with that.
    }
}

// Returns the watched keys that were added, changed or removed since the last call, and makes this
// table the new baseline. With seen_ {A:3, B:4} and a table {A:3, C:5}, all watched, it gives B
// and C. The caller must hold mutex_.
std::vector<std::string> DynamicStore::watchedChanges(const Table& table) {
    std::vector<std::string> changed;
    auto watched = [&](const std::string& key) {
        if (std::find(watchKeys_.begin(), watchKeys_.end(), key) != watchKeys_.end()) return true;
        return std::any_of(watchPatterns_.begin(), watchPatterns_.end(),
                           [&](const std::regex& r) { return std::regex_match(key, r); });
    };
    std::map<std::string, uint64_t> now;
    for (const auto& [key, entry] : table.entries) {
        now[key] = entry.generation;
        auto it = seen_.find(key);
        if ((it == seen_.end() || it->second != entry.generation) && watched(key)) {
            changed.push_back(key);
        }
    }
    for (const auto& [key, generation] : seen_) {
        if (now.find(key) == now.end() && watched(key)) {
            changed.push_back(key);
        }
    }
    // Unwatched keys are remembered as well, so a key that becomes watched later is not reported
    // for changes made before.
    seen_ = std::move(now);
    std::sort(changed.begin(), changed.end());
    return changed;
}

// Runs on the watcher's thread, after the file may have changed.
void DynamicStore::storeChanged() {
    std::lock_guard lock(mutex_);
    if (!queue_) {
        return;
    }
    Table table;
    try {
        table = readTable();
    } catch (const DynamicStoreError&) {
        // seen_ stays as it was, so the next readable table is compared with the last good one and
        // no lasting change is lost.
        return;
    }
    // Called even without a callback, because it also moves the baseline forward.
    auto changed = watchedChanges(table);
    if (changed.empty() || !callback_) {
        return;
    }
    // The task holds a weak pointer, so a waiting notification does not keep the store alive; if
    // the store is gone by then, the task does nothing.
    queue_->async([weak = weak_from_this(), changed = std::move(changed)] {
        if (auto self = weak.lock()) {
            self->callback_(*self, changed);
        }
    });
}

} // namespace platform
