#include "LocalDatabase/Stores/LocalDSPRulesSetStorage.h"

#include "LocalDatabase/Models/RLMDSPRulesSet.h"

namespace velmora {

std::optional<DSPRulesSet> LocalDSPRulesSetStorage::rulesSet() {
    auto connection = database->connection();
    auto all = RLMDSPRulesSet::all(*connection);
    if (all.empty()) return std::nullopt;
    return all.front().toModel();
}

void LocalDSPRulesSetStorage::replaceRulesSet(DatabaseConnection* connection, const std::optional<DSPRulesSet>& rulesSet) {
    if (!connection) return;
    RLMDSPRulesSet::deleteAll(*connection);
    if (rulesSet) RLMDSPRulesSet(*rulesSet).add(*connection);
}

void LocalDSPRulesSetStorage::deleteRulesSet(DatabaseConnection* connection) {
    if (!connection) return;
    RLMDSPRulesSet::deleteAll(*connection);
}

} // namespace velmora
