#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"

#include <memory>
#include <vector>

namespace velmora {

// Read access to the stored organization settings, in stored order (empty when none).
class OrganizationSettingsRepository {
public:
    explicit OrganizationSettingsRepository(std::shared_ptr<OrganizationSettingsStorage> storage)
        : storage(std::move(storage)) {}
    virtual ~OrganizationSettingsRepository() = default;

    virtual std::vector<OrganizationSetting> organizationSettings() const { return storage->organizationSettings(); }

    const std::shared_ptr<OrganizationSettingsStorage> storage;
};

} // namespace velmora
