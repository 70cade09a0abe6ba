#include "LocalDatabase/Models/RLMDSPComplianceStatus.h"

namespace velmora {

std::vector<RLMDSPComplianceStatus> RLMDSPComplianceStatus::all(DatabaseConnection& connection) {
    auto& select = connection.prepare("SELECT \"status\" FROM \"RLMDSPComplianceStatus\" ORDER BY rowid");
    std::vector<RLMDSPComplianceStatus> all;
    while (select.step()) {
        RLMDSPComplianceStatus status;
        status.status = select.optionalText(0);
        all.push_back(std::move(status));
    }
    select.reset();
    return all;
}

void RLMDSPComplianceStatus::add(DatabaseConnection& connection) const {
    auto& insert = connection.prepare("INSERT INTO \"RLMDSPComplianceStatus\" (\"status\") VALUES (?)");
    insert.bind(1, status);
    insert.run();
}

void RLMDSPComplianceStatus::deleteAll(DatabaseConnection& connection) {
    connection.exec("DELETE FROM \"RLMDSPComplianceStatus\"");
}

} // namespace velmora
