#pragma once

#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"

#include <memory>
#include <vector>

namespace velmora {

// Read access to the stored threat-block DNS servers, in stored order.
class ThreatBlockDNSServersRepository {
public:
    explicit ThreatBlockDNSServersRepository(std::shared_ptr<ThreatBlockDNSServerStorage> storage)
        : storage(std::move(storage)) {}
    virtual ~ThreatBlockDNSServersRepository() = default;

    virtual std::vector<ThreatBlockDNSServer> threatBlockDNSServers() const { return storage->threatBlockDNSServers(); }

    const std::shared_ptr<ThreatBlockDNSServerStorage> storage;
};

} // namespace velmora
