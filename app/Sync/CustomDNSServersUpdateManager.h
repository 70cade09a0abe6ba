#pragma once

#include "LocalDatabase/Stores/CustomDNSServersStorage.h"
#include "Sync/SessionDataUpdateManager.h"

#include <vector>

namespace velmora {

// The organization's per-gateway DNS servers. No timer: every change of the gateway list
// asks for them again, and sign-out empties them.
class CustomDNSServersUpdateManager : public SessionDataUpdateManager<std::vector<CustomDNSServer>, CustomDNSServersStorage> {
public:
    CustomDNSServersUpdateManager(std::shared_ptr<API> api, std::shared_ptr<CustomDNSServersStorage> storage,
                                  std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
                                  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    bool isPeriodic() const override { return false; }
    void start() override;
    platform::Promise<Outcome> fetch() override;

protected:
    std::string name() const override { return "CustomDNSServersUpdateManager"; }
    void replace(DatabaseConnection* connection, const std::optional<Data>& data) override;
    std::string updatedLine() const override { return "[CustomDNSServersUpdateManager] Custom DNS servers has been updated"; }
    const char* notification() const override { return NotificationName::customDNSServersDidChangeNotificationKey; }
};

} // namespace velmora
