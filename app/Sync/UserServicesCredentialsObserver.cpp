#include "Sync/UserServicesCredentialsObserver.h"

#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Models/ServerBundleQueries.h"

namespace velmora {

namespace {
void debug(const char* text) { LogFactory::sharedLogger()->debug(text); }
} // namespace

std::shared_ptr<UserServicesCredentialsObserver> UserServicesCredentialsObserver::make(
    std::shared_ptr<ConnectionHelperProtocol> helper, std::shared_ptr<BundlesStorageProtocol> servers,
    std::shared_ptr<UserSettingsRepository> settings) {
    std::shared_ptr<UserServicesCredentialsObserver> observer(
        new UserServicesCredentialsObserver(std::move(helper), std::move(servers), std::move(settings)));
    std::weak_ptr<UserServicesCredentialsObserver> weak = observer;
    observer->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::userServicesCredentialsDidChangeNotificationKey, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->evaluateCredentialsChange();
        });
    return observer;
}

void UserServicesCredentialsObserver::evaluateCredentialsChange() {
    debug("[UserServicesCredentialsObserver] User services credentials did change. Evaluating current connection.");
    const auto status = connectionHelper->connectionStatus();
    if (!status.isConnected()) {
        debug("[UserServicesCredentialsObserver] User is not connected to VPN, therefore no action is needed.");
        return;
    }
    std::optional<clientapi::ServerBundle> bundle;
    if (status.bundleId()) bundle = serversRepository->serverBundle(*status.bundleId());
    if (!bundle) {
        debug("[UserServicesCredentialsObserver] User is connected to VPN but can't determine the gateway, therefore no "
              "action will be performed.");
        return;
    }
    removeIKEv2Technologies(*bundle);
    debug("[UserServicesCredentialsObserver] User is connected to VPN, therfore the reconnect will be performed.");
    connectionHelper->connect(*bundle, true);
}

} // namespace velmora
