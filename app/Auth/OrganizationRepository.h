#pragma once

#include "API/API.h"
#include "Models/AuthMethod.h"
#include "Core/OrganizationIdStorage.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The stored organization identifier.
class OrganizationStore {
public:
    virtual ~OrganizationStore() = default;
    virtual std::optional<std::string> organizationId() const = 0;
};

// Looks up an organization's sign-in methods and, when the service knows it, remembers
// the identifier.
class OrganizationRepository : public OrganizationStore {
public:
    OrganizationRepository(std::shared_ptr<API> api, std::shared_ptr<OrganizationIdStorage> storage);

    platform::Promise<std::vector<AuthMethod>> authMethods(const std::string& organizationId);
    std::optional<std::string> organizationId() const override { return storage->organizationId(); }

    const std::shared_ptr<API> api;
    const std::shared_ptr<OrganizationIdStorage> storage;
};

} // namespace velmora
