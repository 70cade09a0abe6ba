#include "VPN/SystemExtensionMonitor.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "Core/NotificationNames.h"
#include "VPN/VPNStatus.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

std::string NetworkExtensionStatus::text() const {
    switch (kind_) {
    case Case::error: return "ERROR: " + description_;
    case Case::loading: return "LOADING";
    case Case::activated: return "ACTIVATED";
    case Case::deactivated: return "DEACTIVATED";
    case Case::notInstalled: return "NOT INSTALLED";
    }
    return "";
}

std::shared_ptr<SystemExtensionMonitor> SystemExtensionMonitor::make(std::shared_ptr<SystemExtensionBundleProvider> bundleProvider,
                                                                     std::shared_ptr<VPNWrapperLogger> logger) {
    std::shared_ptr<SystemExtensionMonitor> monitor(new SystemExtensionMonitor(std::move(bundleProvider), std::move(logger)));
    std::weak_ptr<SystemExtensionMonitor> weak = monitor;
    auto log = monitor->logger_;
    monitor->subscriptions_.insert(monitor->statusSubject_.removeDuplicates().sink([weak, log](const NetworkExtensionStatus& status) {
        log->info("[SystemExtensionMonitor] Status changed to: " + status.text());
        if (auto self = weak.lock()) self->scheduleStatusCheck();
    }));
    monitor->vpnWentDown_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::vpnStatusDidChangeNotification, platform::DispatchQueue::main(),
        [weak](const platform::Notification& notification) {
            std::optional<VPNStatus> status;
            if (notification.userInfo) status = notification.userInfo->get<VPNStatus>(NotificationUserInfoKey::vpnStatus);
            if (!status || status->kind() != VPNStatus::Case::disconnected) return;
            if (auto self = weak.lock()) self->checkStatus();
        });
    monitor->scheduleStatusCheck();
    return monitor;
}

SystemExtensionMonitor::SystemExtensionMonitor(std::shared_ptr<SystemExtensionBundleProvider> provider,
                                               std::shared_ptr<VPNWrapperLogger> logger)
    : bundleProvider(std::move(provider)), logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

SystemExtensionMonitor::~SystemExtensionMonitor() {
    if (statusCheckTimer_) statusCheckTimer_->cancel();
}

std::chrono::seconds SystemExtensionMonitor::period(const NetworkExtensionStatus& status) {
    switch (status.kind()) {
    case NetworkExtensionStatus::Case::loading: return std::chrono::seconds(5);
    case NetworkExtensionStatus::Case::deactivated: return std::chrono::seconds(10);
    default: return std::chrono::seconds(3600);
    }
}

void SystemExtensionMonitor::scheduleStatusCheck() {
    if (statusCheckTimer_) statusCheckTimer_->cancel();
    tick(period(statusSubject_.value()));
}

// A repeating timer: each tick checks and arms the next one, a period later.
void SystemExtensionMonitor::tick(platform::Duration every) {
    std::weak_ptr<SystemExtensionMonitor> weak = weak_from_this();
    auto item = platform::DispatchWorkItem::make([weak, every] {
        auto self = weak.lock();
        if (!self) return;
        self->tick(every);
        self->checkStatus();
    });
    statusCheckTimer_ = item;
    platform::DispatchQueue::main()->asyncAfter(every, item);
}

void SystemExtensionMonitor::checkStatus() {
    auto bundle = bundleProvider->extensionBundle();
    if (!bundle) {
        statusSubject_.send(NetworkExtensionStatus::error("Extension bundle not found"));
        return;
    }
    if (!bundle->bundleIdentifier) {
        statusSubject_.send(NetworkExtensionStatus::error("Extension bundle identifier not found"));
        return;
    }
    auto request = platform::OSSystemExtensionRequest::make(platform::OSSystemExtensionRequest::Kind::properties,
                                                            *bundle->bundleIdentifier, platform::DispatchQueue::main());
    request->setDelegate(weak_from_this());
    requests_.push_back(request);
    platform::OSSystemExtensionManager::shared().submitRequest(request);
}

void SystemExtensionMonitor::requestDidFailWithError(const platform::OSSystemExtensionRequest& request, std::exception_ptr error) {
    std::erase_if(requests_, [&](const auto& r) { return r.get() == &request; });
    std::string description = "Unknown error";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
    }
    statusSubject_.send(NetworkExtensionStatus::error(description));
}

void SystemExtensionMonitor::requestFoundProperties(const platform::OSSystemExtensionRequest& request,
                                                    const std::vector<platform::OSSystemExtensionProperties>& properties) {
    std::erase_if(requests_, [&](const auto& r) { return r.get() == &request; });
    if (properties.empty()) {
        statusSubject_.send(NetworkExtensionStatus::make(NetworkExtensionStatus::Case::notInstalled));
        return;
    }
    for (const auto& p : properties) {
        if (p.isEnabled) {
            statusSubject_.send(NetworkExtensionStatus::make(NetworkExtensionStatus::Case::activated));
            return;
        }
    }
    statusSubject_.send(NetworkExtensionStatus::make(NetworkExtensionStatus::Case::deactivated));
}

} // namespace velmora
