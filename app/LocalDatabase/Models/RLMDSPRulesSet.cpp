#include "LocalDatabase/Models/RLMDSPRulesSet.h"

#include <map>

namespace velmora {

namespace {

enum RuleList { versionList = 0, stringList = 1, booleanList = 2, arrayList = 3 };

std::vector<RLMDSPRule> rulesOf(const std::optional<std::vector<DSPRule>>& rules) {
    std::vector<RLMDSPRule> stored;
    if (rules) {
        for (const auto& rule : *rules) stored.emplace_back(rule);
    }
    return stored;
}

std::vector<DSPRule> modelsOf(const std::vector<RLMDSPRule>& rules) {
    std::vector<DSPRule> models;
    for (const auto& rule : rules) models.push_back(rule.toModel());
    return models;
}

} // namespace

RLMDSPRulesSet::RLMDSPRulesSet(const DSPRulesSet& rulesSet)
    : versionRules(rulesOf(rulesSet.versionRules)),
      stringRules(rulesOf(rulesSet.stringRules)),
      booleanRules(rulesOf(rulesSet.booleanRules)),
      arrayRules(rulesOf(rulesSet.arrayRules)) {}

DSPRulesSet RLMDSPRulesSet::toModel() const {
    return DSPRulesSet(modelsOf(versionRules), modelsOf(stringRules), modelsOf(booleanRules), modelsOf(arrayRules));
}

std::vector<RLMDSPRulesSet> RLMDSPRulesSet::all(DatabaseConnection& connection) {
    std::vector<int64_t> ids;
    auto& sets = connection.prepare("SELECT \"id\" FROM \"RLMDSPRulesSet\" ORDER BY \"id\"");
    while (sets.step()) ids.push_back(sets.int64(0));
    sets.reset();

    std::vector<RLMDSPRulesSet> all(ids.size());
    std::map<int64_t, size_t> indexOf;
    for (size_t i = 0; i < ids.size(); ++i) indexOf[ids[i]] = i;
    auto& rules = connection.prepare(
        "SELECT \"owner\", \"list\", \"identifier\", \"criteria\" FROM \"RLMDSPRule\" ORDER BY \"owner\", \"list\", "
        "\"position\", rowid");
    while (rules.step()) {
        auto it = indexOf.find(rules.int64(0));
        if (it == indexOf.end()) continue;
        RLMDSPRule rule;
        rule.identifier = rules.text(2);
        rule.criteria = rules.optionalText(3);
        auto& set = all[it->second];
        switch (rules.int64(1)) {
        case versionList: set.versionRules.push_back(std::move(rule)); break;
        case stringList: set.stringRules.push_back(std::move(rule)); break;
        case booleanList: set.booleanRules.push_back(std::move(rule)); break;
        case arrayList: set.arrayRules.push_back(std::move(rule)); break;
        default: break;
        }
    }
    rules.reset();
    return all;
}

void RLMDSPRulesSet::add(DatabaseConnection& connection) const {
    connection.prepare("INSERT INTO \"RLMDSPRulesSet\" DEFAULT VALUES").run();
    int64_t owner = connection.lastInsertRowId();
    const std::vector<RLMDSPRule>* lists[] = {&versionRules, &stringRules, &booleanRules, &arrayRules};
    for (int list = 0; list < 4; ++list) {
        int64_t position = 0;
        for (const auto& rule : *lists[list]) rule.add(connection, owner, list, position++);
    }
}

void RLMDSPRulesSet::deleteAll(DatabaseConnection& connection) {
    connection.exec("DELETE FROM \"RLMDSPRule\" WHERE \"owner\" IN (SELECT \"id\" FROM \"RLMDSPRulesSet\")");
    connection.exec("DELETE FROM \"RLMDSPRulesSet\"");
}

} // namespace velmora
