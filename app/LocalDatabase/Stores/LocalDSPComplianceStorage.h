#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"

namespace velmora {

class LocalDSPComplianceStorage : public DSPComplianceStorage {
public:
    explicit LocalDSPComplianceStorage(std::shared_ptr<Database> database) : database_(std::move(database)) {}

    std::optional<DSPComplianceStatus> complianceStatus() override;
    std::optional<DSPComplianceStatus> complianceStatus(DatabaseConnection& connection) override;
    void saveComplianceStatus(DatabaseConnection* connection, const std::optional<DSPComplianceStatus>& status) override;
    void deleteComplianceStatus(DatabaseConnection* connection) override;
    const std::shared_ptr<Database>& database() const override { return database_; }

private:
    std::shared_ptr<Database> database_;
};

} // namespace velmora
