#include "VPN/ActiveInterfaceProvider.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include "DynamicStore/DynamicStoreFactory.h"
#include "DynamicStore/DynamicStoreKeyPatterns.h"
#include "DynamicStore/DynamicStoreNotifier.h"

#include "platform/concurrency/DispatchQueue.h"

#include <fstream>

namespace velmora {

namespace {
std::string processName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "Velmora" : name;
}
} // namespace

std::shared_ptr<ActiveInterfaceProvider> ActiveInterfaceProvider::make(
    std::shared_ptr<dynamicstore::DynamicStoreNotifierInterface> notifier, std::shared_ptr<VPNWrapperLogger> logger) {
    std::shared_ptr<ActiveInterfaceProvider> provider(new ActiveInterfaceProvider(std::move(notifier), std::move(logger)));
    provider->start();
    return provider;
}

std::shared_ptr<ActiveInterfaceProviding> ActiveInterfaceProvider::shared() {
    static const std::shared_ptr<ActiveInterfaceProviding> provider = [] {
        auto factory = std::make_shared<dynamicstore::DynamicStoreFactory>(processName());
        return std::static_pointer_cast<ActiveInterfaceProviding>(make(dynamicstore::DynamicStoreNotifier::make(factory)));
    }();
    return provider;
}

ActiveInterfaceProvider::ActiveInterfaceProvider(std::shared_ptr<dynamicstore::DynamicStoreNotifierInterface> notifier,
                                                 std::shared_ptr<VPNWrapperLogger> logger)
    : notifier_(std::move(notifier)), logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

void ActiveInterfaceProvider::start() {
    notifier_->context()->setDelegate(shared_from_this());
    const auto& patterns = dynamicstore::DynamicStoreKeyPatterns::defaultPatterns();
    try {
        notifier_->start(patterns.keys, patterns.patterns, [this](const std::shared_ptr<dynamicstore::DynamicStore>& store) {
            if (auto list = read(store)) currentStateSubject_.send(*list);
        });
    } catch (const std::exception& e) {
        logger_->error(std::string("[ActiveInterfaceProvider] Failed to set up dynamic store: ") + e.what());
        notifier_->retryStart(patterns.keys, patterns.patterns);
    }
}

std::vector<ActiveInterface> ActiveInterfaceProvider::activeInterfaces(const std::vector<dynamicstore::NetworkService>& services) {
    std::vector<ActiveInterface> list;
    for (const auto& service : services) {
        if (!service.interface || !service.interface->linkIsActive) continue;
        const auto& interface = *service.interface;
        const bool wifi = interface.hardwareType == dynamicstore::HardwareType::wifi;
        list.push_back({service.uuid, interface.deviceName, interface.hardwareType, wifi ? interface.wifiSSID : std::nullopt});
    }
    return list;
}

std::optional<std::vector<ActiveInterface>> ActiveInterfaceProvider::read(const std::shared_ptr<dynamicstore::DynamicStore>& store) {
    try {
        return activeInterfaces(networkStateReader_.readNetworkServices(store));
    } catch (const std::exception& e) {
        logger_->error(std::string("[ActiveInterfaceProvider] Failed to read network state: ") + e.what());
        return std::nullopt;
    }
}

void ActiveInterfaceProvider::dynamicStoreDidChange(const std::shared_ptr<dynamicstore::DynamicStore>& store) {
    auto list = read(store);
    if (!list) return;
    std::weak_ptr<ActiveInterfaceProvider> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, list = std::move(*list)] {
        if (auto self = weak.lock()) self->currentStateSubject_.send(list);
    });
}

} // namespace velmora
