#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// A pinned gateway: the server bundle's identifier and the pin's position.
class PinnedServerBundle {
public:
    PinnedServerBundle() = default;
    PinnedServerBundle(std::string identifier, int64_t order) : identifier(std::move(identifier)), order(order) {}

    std::string identifier;
    int64_t order = 0;

    friend bool operator==(const PinnedServerBundle&, const PinnedServerBundle&) = default;
};

} // namespace velmora
