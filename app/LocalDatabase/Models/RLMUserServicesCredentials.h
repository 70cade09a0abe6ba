#pragma once

#include "ClientAPISDK/UserServicesCredentials.h"
#include "LocalDatabase/DatabaseConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The stored credentials row. It never holds the password: the keychain does.
class RLMUserServicesCredentials {
public:
    static constexpr const char* className = "RLMUserServicesCredentials";

    RLMUserServicesCredentials() = default;
    // An absent id becomes -1.
    explicit RLMUserServicesCredentials(const clientapi::UserServicesCredentials& credentials)
        : id(credentials.id.value_or(-1)), username(credentials.username) {}

    int64_t id = 0;
    std::optional<std::string> username;

    static std::vector<RLMUserServicesCredentials> all(DatabaseConnection& connection);
    void add(DatabaseConnection& connection) const;
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
