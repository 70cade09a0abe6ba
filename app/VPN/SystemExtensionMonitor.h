#pragma once

#include "VPN/SystemExtensionManager.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/CancellableSet.h"
#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/concurrency/NotificationCenter.h"

#include <memory>
#include <string>

namespace velmora {

// The extension's status as the main window shows it.
class NetworkExtensionStatus {
public:
    enum class Case { error, loading, activated, deactivated, notInstalled };

    static NetworkExtensionStatus make(Case kind) { return NetworkExtensionStatus(kind, ""); }
    static NetworkExtensionStatus error(std::string description) { return NetworkExtensionStatus(Case::error, std::move(description)); }

    Case kind() const { return kind_; }
    // "ERROR: <description>", "LOADING", "ACTIVATED", "DEACTIVATED", "NOT INSTALLED".
    std::string text() const;
    // Two errors are equal when their descriptions are.
    bool operator==(const NetworkExtensionStatus&) const = default;

private:
    NetworkExtensionStatus(Case kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Case kind_;
    std::string description_;
};

// Keeps the extension's status up to date: asks for its properties every 5 s while
// loading, every 10 s while deactivated and every hour otherwise, and once more each time
// the VPN goes down (a connect that failed because the tunnel service is gone shows the
// service as off at once, not up to an hour later); publishes the status and logs each
// change. Main queue.
class SystemExtensionMonitor final : public platform::OSSystemExtensionRequestDelegate,
                                     public std::enable_shared_from_this<SystemExtensionMonitor> {
public:
    static std::shared_ptr<SystemExtensionMonitor> make(std::shared_ptr<SystemExtensionBundleProvider> bundleProvider,
                                                        std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    ~SystemExtensionMonitor() override;

    const platform::CurrentValueSubject<NetworkExtensionStatus>& statusSubject() const { return statusSubject_; }
    void scheduleStatusCheck();
    void checkStatus();
    // The period of the checks for a status.
    static std::chrono::seconds period(const NetworkExtensionStatus& status);

    ReplacementAction actionForReplacingExtension(const platform::OSSystemExtensionRequest&, const platform::OSSystemExtensionProperties&,
                                                  const platform::OSSystemExtensionProperties&) override {
        return ReplacementAction::cancel;
    }
    void requestNeedsUserApproval(const platform::OSSystemExtensionRequest&) override {}
    void requestDidFinishWithResult(const platform::OSSystemExtensionRequest&, long) override {}
    void requestDidFailWithError(const platform::OSSystemExtensionRequest& request, std::exception_ptr error) override;
    void requestFoundProperties(const platform::OSSystemExtensionRequest& request,
                                const std::vector<platform::OSSystemExtensionProperties>& properties) override;

    const std::shared_ptr<SystemExtensionBundleProvider> bundleProvider;

private:
    SystemExtensionMonitor(std::shared_ptr<SystemExtensionBundleProvider> provider, std::shared_ptr<VPNWrapperLogger> logger);
    void tick(platform::Duration period);

    std::shared_ptr<VPNWrapperLogger> logger_;
    platform::CurrentValueSubject<NetworkExtensionStatus> statusSubject_{NetworkExtensionStatus::make(NetworkExtensionStatus::Case::loading)};
    platform::WorkItemPtr statusCheckTimer_;
    platform::CancellableSet subscriptions_;
    std::vector<std::shared_ptr<platform::OSSystemExtensionRequest>> requests_;
    platform::ObserverToken vpnWentDown_;
};

} // namespace velmora
