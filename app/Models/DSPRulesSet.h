#pragma once

#include "Models/DSPRule.h"

#include <optional>
#include <vector>

namespace velmora {

// The organization's device-posture rules, by kind of check.
class DSPRulesSet {
public:
    DSPRulesSet() = default;
    DSPRulesSet(std::optional<std::vector<DSPRule>> versionRules, std::optional<std::vector<DSPRule>> stringRules,
                std::optional<std::vector<DSPRule>> booleanRules, std::optional<std::vector<DSPRule>> arrayRules)
        : versionRules(std::move(versionRules)),
          stringRules(std::move(stringRules)),
          booleanRules(std::move(booleanRules)),
          arrayRules(std::move(arrayRules)) {}

    std::optional<std::vector<DSPRule>> versionRules;
    std::optional<std::vector<DSPRule>> stringRules;
    std::optional<std::vector<DSPRule>> booleanRules;
    std::optional<std::vector<DSPRule>> arrayRules;

    friend bool operator==(const DSPRulesSet&, const DSPRulesSet&) = default;
};

} // namespace velmora
