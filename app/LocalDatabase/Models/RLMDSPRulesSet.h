#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Models/RLMDSPRule.h"
#include "Models/DSPRulesSet.h"

#include <vector>

namespace velmora {

class RLMDSPRulesSet {
public:
    static constexpr const char* className = "RLMDSPRulesSet";

    RLMDSPRulesSet() = default;
    explicit RLMDSPRulesSet(const DSPRulesSet& rulesSet);

    std::vector<RLMDSPRule> versionRules;
    std::vector<RLMDSPRule> stringRules;
    std::vector<RLMDSPRule> booleanRules;
    std::vector<RLMDSPRule> arrayRules;

    // All four lists are present, possibly empty.
    DSPRulesSet toModel() const;

    static std::vector<RLMDSPRulesSet> all(DatabaseConnection& connection);
    void add(DatabaseConnection& connection) const;
    // Deletes every rules set with its rules.
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
