#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/DSPRule.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// A posture rule in one of the four lists of a stored rules set.
class RLMDSPRule {
public:
    static constexpr const char* className = "RLMDSPRule";

    RLMDSPRule() = default;
    explicit RLMDSPRule(const DSPRule& rule) : identifier(rule.identifier), criteria(rule.criteria) {}

    std::string identifier;
    std::optional<std::string> criteria;

    DSPRule toModel() const { return DSPRule(identifier, criteria); }

    void add(DatabaseConnection& connection, int64_t owner, int list, int64_t position) const;
};

} // namespace velmora
