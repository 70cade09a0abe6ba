/*
 * Keeps an ordered list of header fields with copy-on-write storage: reads go through fields(),
 * while changes go through writable(), which first makes sure this object is the sole owner.
 * Received header text is held raw and split into fields on the first read or write. A null
 * storage_ stands for an empty list, so empty headers allocate nothing. Name lookups ignore ASCII
 * letter case, and repeated names stay as separate entries until value() joins them.
 */
#include "platform/http/HttpHeaders.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The result is a view into the caller's text, so it must be copied before that text goes away.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Gives fields() something to return by reference when there is no storage.
const std::vector<HttpHeaders::Field>& noFields() {
    static const std::vector<HttpHeaders::Field> none;
    return none;
}
} // namespace

// Fields, or the received lines they are split from on first use. Values that share it
// may read it on several threads at once: the split happens once, under the flag.
struct HttpHeaders::Storage {
    std::vector<Field> fields;
    std::string lines;
    // True from the start, since storage filled with fields has nothing to split; only
    // fromReceivedLines sets it to false.
    std::atomic<bool> split{true};
    std::once_flag splitting;

    const std::vector<Field>& read() {
        // The acquire load pairs with the release store below: a thread that sees true also sees
        // the finished fields and skips call_once.
        if (!split.load(std::memory_order_acquire)) {
            std::call_once(splitting, [this] {
                splitLines();
                split.store(true, std::memory_order_release);
            });
        }
        return fields;
    }

    // Expects lines ended by '\n' with any '\r' already taken off, as trimmed strips only spaces
    // and tabs.
    void splitLines() {
        std::string_view rest = lines;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // The last line may lack its '\n'; then everything left is consumed, which ends the
            // loop.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (line.empty()) continue;
            // A folded line continues the previous value: "A: x" followed by "  y" gives A the
            // value "x y".
            if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
                fields.back().second += ' ';
                fields.back().second += trimmed(line);
                continue;
            }
            const auto colon = line.find(':');
            // Without a colon, or with nothing before it, there is no name, so the line is
            // dropped.
            if (colon == std::string_view::npos || colon == 0) continue;
            fields.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
        }
        // Swapping with an empty string gives the buffer back, which clear() need not do.
        std::string().swap(lines);
    }
};

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) {
    if (fields.size() == 0) return;
    storage_ = std::make_shared<Storage>();
    storage_->fields.assign(fields);
}

HttpHeaders HttpHeaders::fromReceivedLines(std::string lines) {
    HttpHeaders headers;
    if (lines.empty()) return headers;
    headers.storage_ = std::make_shared<Storage>();
    headers.storage_->lines = std::move(lines);
    // Relaxed is enough here because no other thread can reach this storage yet.
    headers.storage_->split.store(false, std::memory_order_relaxed);
    return headers;
}

const std::vector<HttpHeaders::Field>& HttpHeaders::fields() const { return storage_ ? storage_->read() : noFields(); }

std::vector<HttpHeaders::Field>& HttpHeaders::writable() {
    if (!storage_) {
        storage_ = std::make_shared<Storage>();
        return storage_->fields;
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not follow a fence (gcc refuses to build one under it), so it would
    // not see the order below: under it the sole owner copies as a sharing one does, with the
    // same result.
    const bool shared = true;
#else
    const bool shared = storage_.use_count() > 1;
#endif
    if (shared) {
        auto own = std::make_shared<Storage>();
        // Reading first forces a pending split, so the copy gets real fields and its own flag can
        // stay true.
        own->fields = storage_->read();
        storage_ = std::move(own);
    } else {
#if !defined(__SANITIZE_THREAD__)
        // The last other owner may have let go on another thread just now: what it read
        // comes before what this one writes.
        std::atomic_thread_fence(std::memory_order_acquire);
#endif
        // A pending split must happen before the caller writes, or the received fields would later
        // be appended after the new ones.
        storage_->read();
    }
    return storage_->fields;
}

void HttpHeaders::reserve(std::size_t count) { writable().reserve(count); }

bool HttpHeaders::operator==(const HttpHeaders& other) const {
    // Sharing storage settles it without splitting; otherwise the order of the fields matters too.
    return storage_ == other.storage_ || fields() == other.fields();
}

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void HttpHeaders::add(std::string name, std::string value) { writable().emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
    // Taken before the search, so that the iterators point into this object's own fields and not a
    // shared copy.
    auto& fields = writable();
    auto first = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return namesEqual(f.first, name); });
    if (first == fields.end()) {
        fields.emplace_back(std::move(name), std::move(value));
        return;
    }
    auto index = first - fields.begin();
    fields.erase(std::remove_if(first + 1, fields.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                 fields.end());
    // The new field takes the first match's place: setting "a" on A, B, a leaves a, B. The name is
    // moved only now because the lambdas above still compare against it.
    fields[static_cast<std::size_t>(index)] = Field(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    // Checking first spares a shared storage from being copied when there is nothing to remove.
    if (!contains(name)) return;
    auto& fields = writable();
    fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const Field& f) { return namesEqual(f.first, name); }),
                 fields.end());
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    std::optional<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields()) {
        if (!namesEqual(fieldName, name)) continue;
        // Values "x" and "y" under one name give "x, y". A field with an empty value still yields
        // a result, unlike a missing one.
        if (result) {
            *result += ", ";
            *result += fieldValue;
        } else {
            result = fieldValue;
        }
    }
    return result;
}

bool HttpHeaders::contains(std::string_view name) const {
    const auto& fields = this->fields();
    return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return namesEqual(f.first, name); });
}

std::optional<std::string> HttpHeaders::exactName(std::string_view name) const {
    for (const auto& field : fields()) {
        if (namesEqual(field.first, name)) return field.first;
    }
    return std::nullopt;
}

} // namespace platform
