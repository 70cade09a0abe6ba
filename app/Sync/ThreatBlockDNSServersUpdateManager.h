#pragma once

#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"
#include "Sync/SessionDataUpdateManager.h"

#include <vector>

namespace velmora {

// The service's threat-block DNS servers that tunnels use while threat block is on.
class ThreatBlockDNSServersUpdateManager : public SessionDataUpdateManager<std::vector<ThreatBlockDNSServer>, ThreatBlockDNSServerStorage> {
public:
    ThreatBlockDNSServersUpdateManager(std::shared_ptr<API> api, std::shared_ptr<ThreatBlockDNSServerStorage> storage,
        std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    platform::Promise<Outcome> fetch() override;

protected:
    std::string name() const override { return "ThreatBlockDNSServersUpdateManager"; }
    void replace(DatabaseConnection* connection, const std::optional<Data>& data) override;
    std::string updatedLine() const override { return "[ThreatBlockDNSServersUpdateManager] ThreatBlock DNS servers has been updated"; }
    const char* notification() const override { return NotificationName::threatBlockDNSServersDidChangeNotficationKey; }
};

} // namespace velmora
