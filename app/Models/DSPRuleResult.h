#pragma once

#include "Models/DSPVersion.h"

#include <optional>
#include <string>

namespace velmora {

// The value measured for one rule: a version, a truth value or an optional text.
template <typename Value>
class DSPRuleResult {
public:
    DSPRuleResult() = default;
    DSPRuleResult(std::string identifier, std::optional<std::string> criteria, Value value)
        : identifier(std::move(identifier)), criteria(std::move(criteria)), value(std::move(value)) {}

    std::string identifier;
    std::optional<std::string> criteria;
    Value value{};

    friend bool operator==(const DSPRuleResult&, const DSPRuleResult&) = default;
};

using DSPVersionResult = DSPRuleResult<DSPVersion>;
using DSPBoolResult = DSPRuleResult<bool>;
using DSPTextResult = DSPRuleResult<std::optional<std::string>>;

} // namespace velmora
