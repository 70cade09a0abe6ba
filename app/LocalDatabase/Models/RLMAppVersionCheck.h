#pragma once

#include "Core/AppVersionCheck.h"
#include "LocalDatabase/DatabaseConnection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class RLMAppVersionCheck {
public:
    static constexpr const char* className = "RLMAppVersionCheck";

    RLMAppVersionCheck() = default;
    explicit RLMAppVersionCheck(const AppVersionCheck& check);

    std::string status;  // "supported", "warning" or "critical"
    std::optional<std::string> supportedVersion;

    // Any status text but "warning" and "critical" reads as supported.
    AppVersionCheck toModel() const;

    int64_t add(DatabaseConnection& connection) const;
    static std::optional<RLMAppVersionCheck> find(DatabaseConnection& connection, int64_t rowid);
};

} // namespace velmora
