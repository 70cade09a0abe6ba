#pragma once

#include "LocalDatabase/Stores/CustomDNSServersStorage.h"
#include "VPN/BundlesStorageProtocol.h"
#include "VPN/ConnectionHelperProtocol.h"

#include "platform/concurrency/NotificationCenter.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Restarts a Ferrowave tunnel whose gateway's custom DNS servers changed, so the tunnel
// picks them up; other tunnels read DNS only when they start and are left alone.
// Handlers and `currentServers` live on the main queue.
class CustomDNSServersObserver : public std::enable_shared_from_this<CustomDNSServersObserver> {
public:
    // Builds the observer with the stored list as its current one and starts observing.
    static std::shared_ptr<CustomDNSServersObserver> make(std::shared_ptr<CustomDNSServersStorage> customDNSServersStorage,
                                                          std::shared_ptr<BundlesStorageProtocol> serversRepository,
                                                          std::shared_ptr<ConnectionHelperProtocol> connectionHelper);

    const std::shared_ptr<CustomDNSServersStorage> customDNSServersStorage;
    const std::shared_ptr<BundlesStorageProtocol> serversRepository;
    const std::shared_ptr<ConnectionHelperProtocol> connectionHelper;

    // The list as it stood at the last evaluation that got as far as comparing.
    const std::optional<std::vector<CustomDNSServer>>& currentServers() const { return currentServers_; }

    void evaluateCustomDNSChange();

private:
    CustomDNSServersObserver(std::shared_ptr<CustomDNSServersStorage> storage,
                             std::shared_ptr<BundlesStorageProtocol> servers,
                             std::shared_ptr<ConnectionHelperProtocol> helper)
        : customDNSServersStorage(std::move(storage)), serversRepository(std::move(servers)), connectionHelper(std::move(helper)) {}

    std::optional<std::vector<CustomDNSServer>> currentServers_;
    platform::ObserverToken observer_;
};

} // namespace velmora
