#pragma once

#include <optional>
#include <string>

namespace velmora {

// The service's compliance verdict for this device; "block" means not compliant.
class DSPComplianceStatus {
public:
    DSPComplianceStatus() = default;
    explicit DSPComplianceStatus(std::optional<std::string> status) : status(std::move(status)) {}

    std::optional<std::string> status;

    friend bool operator==(const DSPComplianceStatus&, const DSPComplianceStatus&) = default;
};

} // namespace velmora
