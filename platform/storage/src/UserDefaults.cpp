/*
 * Keeps each settings suite as a JSON object in memory and writes it to its file behind the
 * caller's back. Setters and remove meet in store, which changes the values under mutex_, marks
 * them dirty, wakes the flusher thread and then calls the observers. The flusher, the destructor,
 * the exit handler and outside callers all write through synchronize, which takes writeMutex_
 * before mutex_. Suites got through suite() are shared per file path and live in a registry until
 * the process ends.
 */
#include "platform/storage/UserDefaults.h"

#include "platform/storage/AtomicFile.h"
#include "platform/base/BundleInfo.h"
#include "platform/storage/Folders.h"
#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace platform {

namespace {
// Counted from the moment the flusher sees a request, so it bounds how long a burst is gathered.
constexpr auto kFlushDelay = std::chrono::milliseconds(50);
// Binary values are wrapped under this key because JSON has no byte type: Data{1, 2, 3} is stored
// as {"$data": "AQID"}.
constexpr const char* kDataKey = "$data";

std::mutex registryMutex;
std::map<fs::path, std::weak_ptr<UserDefaults>>& registry() {
    // Allocated and never freed, so the exit handler can still walk it whatever the order in which
    // statics are destroyed.
    static auto* map = new std::map<fs::path, std::weak_ptr<UserDefaults>>();
    return *map;
}
// Suites stay alive until the process ends so that every write is flushed at exit.
std::vector<std::shared_ptr<UserDefaults>>& keepAlive() {
    // These references are never dropped, so the destructor of a suite made by suite() does not
    // run at exit; synchronizeAll does the last write instead.
    static auto* list = new std::vector<std::shared_ptr<UserDefaults>>();
    return *list;
}

// The size test keeps an ordinary dictionary that has further members beside this key from being
// taken for binary data.
bool isData(const nlohmann::json& v) { return v.is_object() && v.size() == 1 && v.contains(kDataKey) && v[kDataKey].is_string(); }

std::string base64(const Data& data) {
    // The length macro counts the closing NUL: three bytes need 5 characters here, and the resize
    // below leaves 4.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<Data> unbase64(const std::string& text) {
    // Decoded bytes are never more than the characters they came from, so the text's size is room
    // enough; the real length is set afterwards.
    Data out(text.size());
    size_t len = 0;
    // No characters are ignored and no end pointer is passed, so stray or trailing characters fail
    // the whole decode instead of giving a shortened value.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

struct ExitFlush {
    ExitFlush() { std::atexit([] { UserDefaults::synchronizeAll(); }); }
};
} // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() { return suite(BundleInfo::identifier); }

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
    // Built on the first call, so the exit handler is registered once, however many suites or
    // threads follow.
    static ExitFlush exitFlush;
    // Suite names become file names; keep them to one plain path component.
    std::string safe;
    for (char c : name) {
        // The cast matters because isalnum is undefined for negative char values. A name such as
        // "a/b" becomes "a_b".
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    }
    // Dots pass the filter above, so these names are replaced here and end up as "_.json".
    if (safe.empty() || safe == "." || safe == "..") {
        safe = "_";
    }
    fs::path file = Folders::preferences() / (safe + ".json");
    // Held through construction and loading, so two threads asking for the same suite cannot each
    // build an instance over one file.
    std::lock_guard lock(registryMutex);
    auto& slot = registry()[file];
    if (auto existing = slot.lock()) {
        return existing;
    }
    auto created = std::make_shared<UserDefaults>(file);
    slot = created;
    keepAlive().push_back(created);
    return created;
}

void UserDefaults::synchronizeAll() {
    // Strong references are gathered first and written after the registry lock is released, so
    // slow disk work does not hold up suite().
    std::vector<std::shared_ptr<UserDefaults>> all;
    {
        std::lock_guard lock(registryMutex);
        for (auto& [path, weak] : registry()) {
            if (auto d = weak.lock()) all.push_back(d);
        }
    }
    for (auto& d : all) d->synchronize();
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
    // Must come before the thread starts: load fills values_ without taking mutex_.
    load();
    flusher_ = platform::SignalStack::thread([this] { flusherLoop(); });
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(flushMutex_);
        // Set under flushMutex_ so the flusher cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    flushWake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    // The flusher may leave with a request still pending, so what is left is written here, after
    // the join.
    synchronize();
}

void UserDefaults::load() {
    std::error_code ec;
    if (!fs::exists(file_, ec)) {
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // With exceptions turned off, a parse failure comes back as a discarded value. Valid JSON that
    // is not an object, such as a list, is treated as damaged too.
    auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    auto stamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count());
    fs::path aside = file_;
    // At second 1700000000, "s.json" would be renamed "s.json.damaged-1700000000". Moving it keeps
    // the old content from being overwritten by the next flush.
    aside += ".damaged-" + stamp;
    fs::rename(file_, aside, ec);
    PlatformLog::error("[UserDefaults] Damaged settings file set aside as " + aside.filename().string());
}

std::optional<UserDefaults::Value> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // A copy, so the caller can use it after the lock is gone while other threads go on writing.
    return *it;
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<int64_t> UserDefaults::integer(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // Accepts integers as well, so a stored 5 reads as 5.0; a boolean is not a number and gives
    // nothing.
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
    std::string encoded;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end() || !isData(*it)) return std::nullopt;
        encoded = (*it)[kDataKey].get<std::string>();
    }
    // Decoding needs no lock, as it works on a copy. Text that does not decode looks to the caller
    // like a missing key.
    return unbase64(encoded);
}

std::optional<UserDefaults::Value> UserDefaults::array(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_array()) return std::nullopt;
    return *it;
}

std::optional<UserDefaults::Value> UserDefaults::dictionary(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_object() || isData(*it)) return std::nullopt;
    return *it;
}

void UserDefaults::set(const std::string& key, bool value) { store(key, Value(value)); }
void UserDefaults::set(const std::string& key, int64_t value) { store(key, Value(value)); }
void UserDefaults::set(const std::string& key, double value) { store(key, Value(value)); }
void UserDefaults::set(const std::string& key, const std::string& value) { store(key, Value(value)); }
// The doubled braces make the JSON library build an object with one member rather than a list of
// two strings.
void UserDefaults::set(const std::string& key, const Data& value) { store(key, Value{{kDataKey, base64(value)}}); }
// A JSON null given here is stored as a value, and contains then reports the key; it is not a
// removal.
void UserDefaults::setObject(const std::string& key, Value value) { store(key, std::move(value)); }
void UserDefaults::remove(const std::string& key) { store(key, std::nullopt); }

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
    return out;
}

void UserDefaults::store(const std::string& key, std::optional<Value> value) {
    {
        std::lock_guard lock(mutex_);
        if (value) {
            // Writing an equal value still counts as a change: it is flushed and observers are
            // told.
            values_[key] = std::move(*value);
        } else if (values_.contains(key)) {
            values_.erase(key);
        } else {
            return;
        }
        dirty_ = true;
        ++version_;
    }
    scheduleFlush();
    // Observers are called on the writing thread with no lock held, so they may read, set or
    // observe in turn. The shared pointers keep a callback alive even if it is unregistered
    // meanwhile.
    std::vector<std::shared_ptr<Observer>> toCall;
    {
        std::lock_guard lock(observerMutex_);
        for (auto& [id, entry] : observers_) {
            // An observer registered with an empty key hears of changes to any key.
            if (entry.first.empty() || entry.first == key) toCall.push_back(entry.second);
        }
    }
    for (auto& observer : toCall) (*observer)(key);
}

ObserverToken UserDefaults::observe(const std::string& key, Observer observer) {
    std::lock_guard lock(observerMutex_);
    uint64_t id = nextObserver_++;
    observers_.push_back({id, {key, std::make_shared<Observer>(std::move(observer))}});
    // The returned function holds a plain pointer to this object, which must still exist when it
    // runs.
    return ObserverToken([this, id] {
        std::lock_guard inner(observerMutex_);
        std::erase_if(observers_, [id](const auto& e) { return e.first == id; });
    });
}

void UserDefaults::scheduleFlush() {
    {
        std::lock_guard lock(flushMutex_);
        flushRequested_ = true;
    }
    flushWake_.notify_all();
}

void UserDefaults::flusherLoop() {
    std::unique_lock lock(flushMutex_);
    for (;;) {
        flushWake_.wait(lock, [this] { return flushRequested_ || stopping_; });
        if (stopping_) return;
        // Let a burst of writes settle into one file write.
        flushWake_.wait_for(lock, kFlushDelay, [this] { return stopping_; });
        // Cleared before the write, so a value stored while the file is being written raises it
        // again and gets another round.
        flushRequested_ = false;
        lock.unlock();
        synchronize();
        lock.lock();
    }
}

bool UserDefaults::synchronize() {
    // Covers both snapshot and file write, so an older snapshot cannot land on disk after a newer
    // one.
    std::lock_guard writing(writeMutex_);
    std::string text;
    uint64_t version;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return true;
        text = values_.dump(2);
        version = version_;
    }
    if (!Folders::ensure(file_.parent_path())) {
        PlatformLog::error("[UserDefaults] Cannot create the settings folder");
        // dirty_ stays set on failure, so a later call tries again.
        return false;
    }
    if (!AtomicFile::write(file_, text, 0600)) {
        PlatformLog::error("[UserDefaults] Cannot write the settings file " + file_.filename().string());
        return false;
    }
    std::lock_guard lock(mutex_);
    // If version 7 was written but a set has since made it 8, the values stay dirty for the next
    // flush.
    if (version_ == version) dirty_ = false;
    return true;
}

} // namespace platform
