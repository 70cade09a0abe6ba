#include "AlwaysOnVPNHelper/HelperSettingsStorage.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace alwayson {

namespace {
std::vector<std::string> decodeIps(const unsigned char* text) {
    std::vector<std::string> ips;
    if (!text) return ips;
    auto json = nlohmann::json::parse(reinterpret_cast<const char*>(text), nullptr, false);
    if (!json.is_array()) return ips;
    for (const auto& item : json)
        if (item.is_string()) ips.push_back(item.get<std::string>());
    return ips;
}

HelperSettings readRecord(sqlite3* db) {
    HelperSettings settings;
    settings.allowedIps = std::vector<std::string>{};
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT isKillSwitchEnabled, killSwitchPauseCreated, killSwitchPauseInterval, allowedIps "
                           "FROM RLMHelperSettings ORDER BY rowid LIMIT 1",
                           -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    if (sqlite3_step(st) == SQLITE_ROW) {
        settings.isKillSwitchEnabled = sqlite3_column_int(st, 0) != 0;
        if (sqlite3_column_type(st, 1) != SQLITE_NULL)
            settings.killSwitchPauseCreated = platform::fromSecondsSince1970(sqlite3_column_double(st, 1));
        settings.killSwitchPauseInterval = sqlite3_column_double(st, 2);
        settings.allowedIps = decodeIps(sqlite3_column_text(st, 3));
    }
    sqlite3_finalize(st);
    return settings;
}

void replaceRecord(sqlite3* db, const HelperSettings& settings) {
    if (sqlite3_exec(db, "DELETE FROM RLMHelperSettings", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO RLMHelperSettings (isKillSwitchEnabled, killSwitchPauseCreated, "
                           "killSwitchPauseInterval, allowedIps) VALUES (?, ?, ?, ?)",
                           -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_bind_int(st, 1, settings.isKillSwitchEnabled ? 1 : 0);
    if (settings.killSwitchPauseCreated)
        sqlite3_bind_double(st, 2, platform::toSecondsSince1970(*settings.killSwitchPauseCreated));
    else
        sqlite3_bind_null(st, 2);
    sqlite3_bind_double(st, 3, settings.killSwitchPauseInterval);
    std::string ips = nlohmann::json(settings.allowedIps.value_or(std::vector<std::string>{})).dump();
    sqlite3_bind_text(st, 4, ips.c_str(), static_cast<int>(ips.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}
} // namespace

HelperSettings HelperSettingsStorage::get() const {
    HelperSettings settings;
    settings.allowedIps = std::vector<std::string>{};
    try {
        database_->read([&](sqlite3* db) { settings = readRecord(db); });
    } catch (const std::exception&) {
        // An unreadable record reads as the defaults; the next write replaces it.
    }
    return settings;
}

bool HelperSettingsStorage::save(const HelperSettings& settings) {
    return database_->write([&](sqlite3* db) { replaceRecord(db, settings); });
}

bool HelperSettingsStorage::update(const std::function<void(HelperSettings&)>& change) {
    return database_->write([&](sqlite3* db) {
        auto settings = readRecord(db);
        change(settings);
        replaceRecord(db, settings);
    });
}

HelperSettings HelperSettingsRepository::settings() const {
    std::lock_guard lock(mutex_);
    return stored_ ? *stored_ : storage_->get();
}

bool HelperSettingsRepository::update(const std::function<void(HelperSettings&)>& change) {
    std::lock_guard lock(mutex_);
    HelperSettings changed;
    bool ok;
    if (stored_) {
        // What is in the file already: written whole, without reading it back first.
        changed = *stored_;
        change(changed);
        ok = storage_->save(changed);
    } else {
        ok = storage_->update([&](HelperSettings& s) {
            change(s);
            changed = s;
        });
    }
    if (ok) stored_ = std::move(changed);
    else stored_.reset();
    return ok;
}

} // namespace alwayson
