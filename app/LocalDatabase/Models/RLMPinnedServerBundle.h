#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/PinnedServerBundle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// A pin, stored once per server bundle identifier (primary key) and shared by the lists
// that hold it.
class RLMPinnedServerBundle {
public:
    static constexpr const char* className = "RLMPinnedServerBundle";

    RLMPinnedServerBundle() = default;
    explicit RLMPinnedServerBundle(const PinnedServerBundle& pin) : identifier(pin.identifier), order(pin.order) {}

    std::string identifier;
    int64_t order = 0;

    PinnedServerBundle toModel() const { return PinnedServerBundle(identifier, order); }

    // Inserts the pin or overwrites the stored one of the same identifier.
    void addOrUpdate(DatabaseConnection& connection) const;
    static std::optional<RLMPinnedServerBundle> forPrimaryKey(DatabaseConnection& connection,
                                                             const std::string& identifier);
};

} // namespace velmora
