#pragma once

#include <optional>
#include <string>

namespace velmora {

// One device-posture rule: what is checked and the criteria it must meet.
class DSPRule {
public:
    DSPRule() = default;
    DSPRule(std::string identifier, std::optional<std::string> criteria)
        : identifier(std::move(identifier)), criteria(std::move(criteria)) {}

    std::string identifier;
    std::optional<std::string> criteria;

    friend bool operator==(const DSPRule&, const DSPRule&) = default;
};

} // namespace velmora
