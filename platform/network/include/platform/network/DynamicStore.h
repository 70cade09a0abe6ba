#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/network/DynamicStoreError.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace platform {

class DynamicStoreWatcher;

// A system-wide table of keys and property-list values that processes share, in place
// of the SystemConfiguration dynamic store. Values are property lists: dictionaries,
// arrays, texts, numbers and booleans (JSON without null).
//
// The table lives in one file. Writers take an exclusive lock on a lock file beside it
// (0600: only the store's owner opens it), read the table, change it and replace the file
// atomically, so readers never take a lock and always see a whole table. A writer waits
// for the lock at most `Options::lockWait`. Each entry carries a generation number that grows
// with every change, which is how watchers tell exactly which keys changed.
//
// The system store is "/run/com.quillon.macos.crewvane/DynamicStore.json": a folder and
// file owned by root and writable by nobody else. There only root may write keys under
// "State:/" and "Setup:/", and a file that another user could have written is refused.
// When VELMORA_HOME is set (tests), the store lives in the runtime folder under it and
// those checks are off.
class DynamicStore : public std::enable_shared_from_this<DynamicStore> {
public:
    using Value = nlohmann::json;
    // Called on the attached queue with the watched keys that changed since the last call.
    using Callback = std::function<void(DynamicStore& store, const std::vector<std::string>& changedKeys)>;

    // The longest a write waits for another writer's lock before it fails (storeUnavailable,
    // logged). Writers hold the lock for one read and one rename, so only a stuck or hostile
    // holder ever reaches it.
    static constexpr std::chrono::milliseconds defaultLockWait{5000};

    struct Options {
        std::filesystem::path path;      // the store file
        bool production = false;         // root-owned file, root-only writes of "State:/" and "Setup:/"
        std::chrono::milliseconds lockWait = defaultLockWait;
    };

    static std::filesystem::path systemStorePath();
    // The options of the default store: the system store, or the test store under VELMORA_HOME.
    static Options defaultOptions();

    // Creating a handle touches no file; every call reaches the store file anew.
    static std::shared_ptr<DynamicStore> create(std::string name, Callback callback = {});
    static std::shared_ptr<DynamicStore> create(std::string name, Callback callback, Options options);

    ~DynamicStore();
    DynamicStore(const DynamicStore&) = delete;
    DynamicStore& operator=(const DynamicStore&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return options_.path; }
    const Options& options() const { return options_; }

    // The key's value, or nothing when the key is not in the store. Throws on failure.
    std::optional<Value> copyValue(const std::string& key) const;
    // Every key and value (an empty map when the store file does not exist yet).
    std::map<std::string, Value> copyAll() const;
    // The keys that match the regular expression (whole key, POSIX extended syntax).
    std::vector<std::string> copyKeyList(const std::string& pattern) const;
    // Writes the value; writing the value the key already has changes nothing and notifies nobody.
    void setValue(const std::string& key, const Value& value);
    // Removes the key; false when it was not in the store.
    bool removeValue(const std::string& key);

    // Which changes the callback hears of: exact keys, and regular expressions that must
    // match the whole key (POSIX extended syntax). Replaces the previous lists.
    void setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns);
    // Starts delivering change callbacks on the queue; nullptr stops delivery.
    void setDispatchQueue(QueuePtr queue);

    static bool isPropertyList(const Value& value);

private:
    DynamicStore(std::string name, Callback callback, Options options);

    struct Entry {
        Value value;
        uint64_t generation = 0;
    };
    struct Table {
        uint64_t generation = 0;
        std::map<std::string, Entry> entries;
    };

    Table readTable() const;
    void writeLocked(const std::function<bool(Table&)>& change);
    void checkWritable(const std::string& key) const;
    void storeChanged();
    std::vector<std::string> watchedChanges(const Table& table);

    std::string name_;
    Callback callback_;
    Options options_;

    std::mutex mutex_;
    std::vector<std::string> watchKeys_;
    std::vector<std::regex> watchPatterns_;
    std::map<std::string, uint64_t> seen_; // generations of the last table the watcher saw
    QueuePtr queue_;
    std::unique_ptr<DynamicStoreWatcher> watcher_;
};

} // namespace platform
