#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"

namespace velmora {

class LocalDSPRulesSetStorage : public DSPRulesSetStorage {
public:
    explicit LocalDSPRulesSetStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::optional<DSPRulesSet> rulesSet() override;
    void replaceRulesSet(DatabaseConnection* connection, const std::optional<DSPRulesSet>& rulesSet) override;
    void deleteRulesSet(DatabaseConnection* connection) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
