#pragma once

#include "ClientAPISDK/UserService.h"
#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Models/RLMService.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

class RLMUserService {
public:
    static constexpr const char* className = "RLMUserService";

    RLMUserService() = default;
    // An absent id becomes 0, an absent ignoreExpiresAt false.
    explicit RLMUserService(const clientapi::UserService& userService);

    int64_t id = 0;
    std::optional<platform::WallTime> expiresAt;
    bool ignoreExpiresAt = false;
    std::optional<RLMService> service;

    clientapi::UserService toModel() const;

    static std::vector<RLMUserService> all(DatabaseConnection& connection);
    void add(DatabaseConnection& connection) const;
    // Deletes every user service with its service row.
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
