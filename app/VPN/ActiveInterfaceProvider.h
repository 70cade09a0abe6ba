#pragma once

#include "VPN/ActiveInterface.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "DynamicStore/DynamicStoreDelegate.h"
#include "DynamicStore/DynamicStoreNotifierInterface.h"
#include "DynamicStore/NetworkStateReader.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <memory>
#include <vector>

namespace velmora {

// The machine's active network services, in service order, kept up to date from the
// dynamic store: every change of a watched key re-reads the state and publishes the list
// (on the main queue; the first reading on the notifier's queue, before `make` returns).
class ActiveInterfaceProvider final : public ActiveInterfaceProviding,
                                      public dynamicstore::DynamicStoreDelegate,
                                      public std::enable_shared_from_this<ActiveInterfaceProvider> {
public:
    // logger: the application's logger; the shared one when null.
    static std::shared_ptr<ActiveInterfaceProvider> make(std::shared_ptr<dynamicstore::DynamicStoreNotifierInterface> notifier,
                                                         std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    // The application's one provider, over the machine's store, made on first use.
    static std::shared_ptr<ActiveInterfaceProviding> shared();

    std::vector<ActiveInterface> currentState() const override { return currentStateSubject_.value(); }
    platform::Publisher<std::vector<ActiveInterface>> currentStatePublisher() const override { return currentStateSubject_; }

    void dynamicStoreDidChange(const std::shared_ptr<dynamicstore::DynamicStore>& store) override;

    static std::vector<ActiveInterface> activeInterfaces(const std::vector<dynamicstore::NetworkService>& services);

private:
    ActiveInterfaceProvider(std::shared_ptr<dynamicstore::DynamicStoreNotifierInterface> notifier,
                            std::shared_ptr<VPNWrapperLogger> logger);
    void start();
    std::optional<std::vector<ActiveInterface>> read(const std::shared_ptr<dynamicstore::DynamicStore>& store);

    std::shared_ptr<dynamicstore::DynamicStoreNotifierInterface> notifier_;
    dynamicstore::NetworkStateReader networkStateReader_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    platform::CurrentValueSubject<std::vector<ActiveInterface>> currentStateSubject_{std::vector<ActiveInterface>{}};
};

} // namespace velmora
