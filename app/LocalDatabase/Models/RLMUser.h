#pragma once

#include "Models/B2BUser.h"
#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Models/RLMUserLocation.h"
#include "LocalDatabase/UpdatePolicy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The stored member, kept under the class name "RLMInternalUser"; primary key `identifier`.
class RLMUser {
public:
    static constexpr const char* className = "RLMInternalUser";

    RLMUser() = default;
    explicit RLMUser(const B2BUser& user);

    std::string identifier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<RLMUserLocation> location;
    std::optional<std::string> countryCode;
    bool showTermsOfService = false;

    // The member, without services (the service store keeps those).
    B2BUser toModel() const;

    static std::vector<RLMUser> all(DatabaseConnection& connection);
    // Stores the user with a new location row. Overwriting a stored user (policy all)
    // also removes the location row the stored one linked to.
    void add(DatabaseConnection& connection, UpdatePolicy policy) const;
    // Deletes every user and their location rows.
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
