#include "LocalDatabase/Stores/LocalDSPComplianceStorage.h"

#include "LocalDatabase/Models/RLMDSPComplianceStatus.h"

namespace velmora {

std::optional<DSPComplianceStatus> LocalDSPComplianceStorage::complianceStatus() {
    auto connection = database_->connection();
    return complianceStatus(*connection);
}

std::optional<DSPComplianceStatus> LocalDSPComplianceStorage::complianceStatus(DatabaseConnection& connection) {
    auto all = RLMDSPComplianceStatus::all(connection);
    if (all.empty()) return std::nullopt;
    return all.front().toModel();
}

void LocalDSPComplianceStorage::saveComplianceStatus(DatabaseConnection* connection,
                                                     const std::optional<DSPComplianceStatus>& status) {
    if (!connection) return;
    RLMDSPComplianceStatus::deleteAll(*connection);
    if (status) RLMDSPComplianceStatus(*status).add(*connection);
}

void LocalDSPComplianceStorage::deleteComplianceStatus(DatabaseConnection* connection) {
    if (!connection) return;
    RLMDSPComplianceStatus::deleteAll(*connection);
}

} // namespace velmora
