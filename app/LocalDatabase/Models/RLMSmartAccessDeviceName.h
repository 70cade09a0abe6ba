#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/SmartAccessDeviceName.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The smart-access device name of a member's settings (linked from RLMUserSettings).
class RLMSmartAccessDeviceName {
public:
    static constexpr const char* className = "RLMSmartAccessDeviceName";

    RLMSmartAccessDeviceName() = default;
    explicit RLMSmartAccessDeviceName(const SmartAccessDeviceName& name) : name(name.name), fqdn(name.fqdn) {}

    std::string name;
    std::string fqdn;

    SmartAccessDeviceName toModel() const { return SmartAccessDeviceName(name, fqdn); }

    int64_t add(DatabaseConnection& connection) const;
    static std::optional<RLMSmartAccessDeviceName> find(DatabaseConnection& connection, int64_t rowid);
    static void remove(DatabaseConnection& connection, int64_t rowid);
};

} // namespace velmora
