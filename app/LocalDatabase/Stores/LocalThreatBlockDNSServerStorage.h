#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"

#include <memory>

namespace velmora {

class LocalThreatBlockDNSServerStorage : public ThreatBlockDNSServerStorage {
public:
    explicit LocalThreatBlockDNSServerStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::vector<ThreatBlockDNSServer> threatBlockDNSServers() override;
    void replaceThreatBlockDNSServers(DatabaseConnection* connection,
                                      const std::optional<std::vector<ThreatBlockDNSServer>>& servers) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
