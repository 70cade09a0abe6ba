#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"

#include <memory>

namespace velmora {

// The device's last compliance verdict. Every stored change of the verdict is announced
// ("didBecameNotCompliantKey" for "block", else "didBecameCompliantKey") once committed.
class DSPComplianceRepository {
public:
    explicit DSPComplianceRepository(std::shared_ptr<DSPComplianceStorage> storage) : storage(std::move(storage)) {}
    virtual ~DSPComplianceRepository() = default;

    virtual std::optional<DSPComplianceStatus> complianceStatus() const { return storage->complianceStatus(); }
    virtual void setComplianceStatus(const std::optional<DSPComplianceStatus>& status);

    const std::shared_ptr<DSPComplianceStorage> storage;
};

} // namespace velmora
