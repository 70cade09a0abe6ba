#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/BundlesStorageProtocol.h"
#include "VPN/ConnectionHelperProtocol.h"

#include "platform/concurrency/NotificationCenter.h"

#include <memory>

namespace velmora {

// Restarts a running tunnel, whatever its protocol, when the member's service credentials
// change, so that it signs in with the new ones. Its handler runs on the main queue.
class UserServicesCredentialsObserver : public std::enable_shared_from_this<UserServicesCredentialsObserver> {
public:
    static std::shared_ptr<UserServicesCredentialsObserver> make(std::shared_ptr<ConnectionHelperProtocol> connectionHelper,
                                                                 std::shared_ptr<BundlesStorageProtocol> serversRepository,
                                                                 std::shared_ptr<UserSettingsRepository> userSettingsRepository);

    const std::shared_ptr<ConnectionHelperProtocol> connectionHelper;
    const std::shared_ptr<BundlesStorageProtocol> serversRepository;
    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;

    void evaluateCredentialsChange();

private:
    UserServicesCredentialsObserver(std::shared_ptr<ConnectionHelperProtocol> helper,
                                    std::shared_ptr<BundlesStorageProtocol> servers,
                                    std::shared_ptr<UserSettingsRepository> settings)
        : connectionHelper(std::move(helper)), serversRepository(std::move(servers)), userSettingsRepository(std::move(settings)) {}

    platform::ObserverToken observer_;
};

} // namespace velmora
