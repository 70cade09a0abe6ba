#pragma once

#include "AlwaysOnVPNHelper/HelperDatabase.h"
#include "AlwaysOnVPNHelper/HelperSettings.h"

#include <functional>
#include <memory>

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

// The helper's access to its settings.
class HelperSettingsRepository {
public:
    explicit HelperSettingsRepository(std::shared_ptr<HelperSettingsStorage> storage) : storage_(std::move(storage)) {}
    virtual ~HelperSettingsRepository() = default;

    virtual HelperSettings settings() const { return storage_->get(); }
    virtual bool update(const std::function<void(HelperSettings&)>& change) { return storage_->update(change); }

private:
    std::shared_ptr<HelperSettingsStorage> storage_;
};

} // namespace alwayson
