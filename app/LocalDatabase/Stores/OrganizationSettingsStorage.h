#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/OrganizationSetting.h"
#include "Models/ThreatBlockDNSServer.h"

#include <optional>
#include <vector>

namespace velmora {

class OrganizationSettingsStorage {
public:
    virtual ~OrganizationSettingsStorage() = default;
    virtual std::vector<OrganizationSetting> organizationSettings() = 0;
    virtual void replaceOrganizationSettings(DatabaseConnection* connection,
                                             const std::optional<std::vector<OrganizationSetting>>& settings) = 0;
    virtual std::vector<OrganizationSetting> acknowledgedOrganizationSettings() = 0;
    virtual void replaceAcknowledgedOrganizationSettings(
        DatabaseConnection* connection, const std::optional<std::vector<OrganizationSetting>>& settings) = 0;
    // Sign-out: both kinds go.
    virtual void deleteOrganizationSettings(DatabaseConnection* connection) = 0;
};

class ThreatBlockDNSServerStorage {
public:
    virtual ~ThreatBlockDNSServerStorage() = default;
    virtual std::vector<ThreatBlockDNSServer> threatBlockDNSServers() = 0;
    virtual void replaceThreatBlockDNSServers(DatabaseConnection* connection,
                                              const std::optional<std::vector<ThreatBlockDNSServer>>& servers) = 0;
};

} // namespace velmora
