#pragma once

#include "AlwaysOnVPNHelper/HelperDatabase.h"
#include "AlwaysOnVPNHelper/HelperSettings.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace alwayson {

// The one settings record in the helper's database.
class HelperSettingsStorage {
public:
    explicit HelperSettingsStorage(std::shared_ptr<HelperDatabase> database) : database_(std::move(database)) {}

    // The stored record, or the defaults when there is none or the file cannot be read.
    // allowedIps is always present (empty when none are stored).
    HelperSettings get() const;
    // Replaces the stored record in one write; false when the write failed.
    bool save(const HelperSettings& settings);
    // Reads, changes and stores the record in one write, so that no other change can
    // slip in between; false when the write failed (nothing is stored then).
    bool update(const std::function<void(HelperSettings&)>& change);

private:
    std::shared_ptr<HelperDatabase> database_;
};

// The helper's access to its settings. The helper is the file's only writer: what it
// stored last is kept in memory and read from there (every update is followed by a read
// for the rules, and reading 2,000 addresses back cost a millisecond). Until the first
// update succeeds, and after one fails, reads go to the file.
class HelperSettingsRepository {
public:
    explicit HelperSettingsRepository(std::shared_ptr<HelperSettingsStorage> storage) : storage_(std::move(storage)) {}
    virtual ~HelperSettingsRepository() = default;

    virtual HelperSettings settings() const;
    // Changes and stores the settings in one write; false when the write failed.
    virtual bool update(const std::function<void(HelperSettings&)>& change);

private:
    std::shared_ptr<HelperSettingsStorage> storage_;
    mutable std::mutex mutex_;
    std::optional<HelperSettings> stored_;  // what the last successful write stored
};

} // namespace alwayson
