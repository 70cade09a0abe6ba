#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/DSPComplianceStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class RLMDSPComplianceStatus {
public:
    static constexpr const char* className = "RLMDSPComplianceStatus";

    RLMDSPComplianceStatus() = default;
    explicit RLMDSPComplianceStatus(const DSPComplianceStatus& status) : status(status.status) {}

    std::optional<std::string> status;

    DSPComplianceStatus toModel() const { return DSPComplianceStatus(status); }

    static std::vector<RLMDSPComplianceStatus> all(DatabaseConnection& connection);
    void add(DatabaseConnection& connection) const;
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
