#include "LocalDatabase/Stores/DSPComplianceRepository.h"

#include "Core/NotificationNames.h"
#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

void DSPComplianceRepository::setComplianceStatus(const std::optional<DSPComplianceStatus>& status) {
    std::optional<DSPComplianceStatus> previous;
    bool changed = false;
    bool committed = storage->database()->write([&](DatabaseConnection* connection) {
        if (!connection) return;
        previous = storage->complianceStatus(*connection);
        if (previous == status) return;
        changed = true;
        storage->saveComplianceStatus(connection, status);
    });
    if (!committed || !changed || !status) return;
    if (!previous && !status->status) return;
    platform::NotificationCenter::defaultCenter().post(status->status == "block"
                                                           ? NotificationName::didBecameNotCompliantKey
                                                           : NotificationName::didBecameCompliantKey);
}

} // namespace velmora
