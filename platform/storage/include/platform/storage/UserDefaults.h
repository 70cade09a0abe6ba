#pragma once

#include "platform/concurrency/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

using Data = std::vector<uint8_t>;

// Typed settings in one JSON file per suite (the standard suite is named by the bundle
// identifier). A value of another type than asked reads as absent. Reads and writes
// are thread-safe and served from memory; writes reach the file atomically (temp file
// + rename, 0600), coalesced, and at the latest when the process exits or synchronize()
// is called. A damaged file is set aside with an error log line and the suite starts empty.
class UserDefaults {
public:
    using Value = nlohmann::json;
    using Observer = std::function<void(const std::string& key)>;

    // The standard suite of the current home (a new VELMORA_HOME gives a new standard suite).
    static std::shared_ptr<UserDefaults> standard();
    static std::shared_ptr<UserDefaults> suite(const std::string& name);
    // Flushes every suite that has unsaved changes.
    static void synchronizeAll();

    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<int64_t> integer(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;
    std::optional<Value> array(const std::string& key) const;
    std::optional<Value> dictionary(const std::string& key) const;
    // The raw stored value (data values read as {"$data": base64}).
    std::optional<Value> object(const std::string& key) const;
    bool contains(const std::string& key) const;

    void set(const std::string& key, bool value);
    void set(const std::string& key, int64_t value);
    void set(const std::string& key, int value) { set(key, static_cast<int64_t>(value)); }
    void set(const std::string& key, double value);
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    void set(const std::string& key, const Data& value);
    // Arrays and dictionaries (or any JSON value) as they are.
    void setObject(const std::string& key, Value value);
    void remove(const std::string& key);
    std::vector<std::string> keys() const;

    // Observes changes of one key (every key when empty); the block runs on the writing thread.
    [[nodiscard]] ObserverToken observe(const std::string& key, Observer observer);

    bool synchronize();
    const std::filesystem::path& file() const { return file_; }

private:
    void store(const std::string& key, std::optional<Value> value);
    void load();
    void scheduleFlush();
    void flusherLoop();

    std::filesystem::path file_;
    // One file write at a time: a write that copied older values must not replace a newer one.
    std::mutex writeMutex_;
    mutable std::mutex mutex_;
    Value values_ = Value::object();
    bool dirty_ = false;
    uint64_t version_ = 0;

    std::mutex observerMutex_;
    std::vector<std::pair<uint64_t, std::pair<std::string, std::shared_ptr<Observer>>>> observers_;
    uint64_t nextObserver_ = 1;

    std::mutex flushMutex_;
    std::condition_variable flushWake_;
    bool flushRequested_ = false;
    bool stopping_ = false;
    std::thread flusher_;
};

} // namespace platform
