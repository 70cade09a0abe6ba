#pragma once

#include <optional>
#include <string>

namespace velmora {

// The organization identifier the member entered; nullopt removes it.
class OrganizationIdStorage {
public:
    virtual ~OrganizationIdStorage() = default;

    virtual std::optional<std::string> organizationId() const = 0;
    virtual void setOrganizationId(const std::optional<std::string>& value) = 0;
};

} // namespace velmora
