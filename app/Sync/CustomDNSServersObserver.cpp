#include "Sync/CustomDNSServersObserver.h"

#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Models/ServerBundleQueries.h"

namespace velmora {

namespace {
void info(const char* text) { LogFactory::sharedLogger()->info(text); }

std::optional<CustomDNSServer> entryFor(const std::optional<std::vector<CustomDNSServer>>& servers,
                                        const std::string& hostname) {
    if (!servers) return std::nullopt;
    for (const auto& server : *servers) {
        if (server.hostname == hostname) return server;
    }
    return std::nullopt;
}
} // namespace

std::shared_ptr<CustomDNSServersObserver> CustomDNSServersObserver::make(
    std::shared_ptr<CustomDNSServersStorage> storage, std::shared_ptr<BundlesStorageProtocol> servers,
    std::shared_ptr<ConnectionHelperProtocol> helper) {
    std::shared_ptr<CustomDNSServersObserver> observer(
        new CustomDNSServersObserver(std::move(storage), std::move(servers), std::move(helper)));
    observer->currentServers_ = observer->customDNSServersStorage->customDNSServers();
    std::weak_ptr<CustomDNSServersObserver> weak = observer;
    observer->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::customDNSServersDidChangeNotificationKey, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->evaluateCustomDNSChange();
        });
    return observer;
}

void CustomDNSServersObserver::evaluateCustomDNSChange() {
    info("[CustomDNSServersObserver] Custom DNS servers have changed. Evaluating.");
    const auto status = connectionHelper->connectionStatus();
    if (!status.isConnected()) {
        info("[CustomDNSServersObserver] User is not connected. Skipping.");
        return;
    }
    if (status.serverProtocol() != clientapi::ServerProtocol::ferrowave) {
        info("[CustomDNSServersObserver] Currently used VPN protocol doesn't require any actions. Skipping.");
        return;
    }
    if (!status.serverHostname() || !status.bundleId()) {
        info("[CustomDNSServersObserver] Not sufficient information. Skipping.");
        return;
    }
    const auto& hostname = *status.serverHostname();
    auto before = entryFor(currentServers_, hostname);
    currentServers_ = customDNSServersStorage->customDNSServers();
    auto after = entryFor(currentServers_, hostname);
    if (before == after) {
        info("[CustomDNSServersObserver] Custom DNS servers for current VPN server haven't changed. Skipping.");
        return;
    }
    auto bundle = serversRepository->serverBundle(*status.bundleId());
    if (!bundle) {
        info("[CustomDNSServersObserver] Couldn't find currently used server. Skipping.");
        return;
    }
    removeIKEv2Technologies(*bundle);
    info("[CustomDNSServersObserver] Custom DNS servers for current VPN server have changed. Reconnecting.");
    connectionHelper->connect(*bundle, false);
}

} // namespace velmora
