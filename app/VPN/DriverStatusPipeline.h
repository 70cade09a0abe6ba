#pragma once

#include "Core/NotificationNames.h"
#include "Models/ConnectionTag.h"
#include "VPN/IPAddressProvider.h"
#include "VPN/IPAddressTask.h"
#include "VPN/VPNDriverProtocol.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// What the three drivers share between their SDK's status reports and the facade: each
// SDK status is moved to the main queue, mapped to a VPNStatus, kept and reported; a
// connected status starts one address lookup whose result follows as a second,
// complete connected status. A repeated connected status (equal apart from the
// addresses) changes nothing; any other status cancels the lookup in flight. A change
// of the gateway bundles feeds the SDK's current status in again, and a failed attempt
// is forwarded to the facade.
//
// SdkStatus is the SDK's status type (its `kind` has a `connected` case); VPNStatus has
// a mapping for each of the three.
template <typename SdkStatus>
class DriverStatusPipeline : public VPNDriverProtocol,
                             public std::enable_shared_from_this<DriverStatusPipeline<SdkStatus>> {
public:
    // How one driver differs from the others.
    struct Values {
        // The public address the first connected status carries, before the lookup ends.
        std::optional<std::string> firstConnectedPublicIp;
        // Reports (and failures) go through the main queue instead of at once.
        bool reportThroughMainQueue = false;
    };

    std::shared_ptr<VPNDriverDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VPNDriverDelegate> delegate) override { delegate_ = std::move(delegate); }
    VPNStatus status() const override { return status_; }
    std::optional<std::string> profileName() const override { return profileName_; }

    const std::shared_ptr<IPAddressProvider>& ipProvider() const { return ipProvider_; }
    const std::shared_ptr<IPAddressTask>& currentIPAddressTask() const { return currentIPAddressTask_; }

    // Step A: returns at once; the status is handled on the main queue, in submission
    // order, unless the driver is gone by then.
    void scheduleStatusUpdate(const SdkStatus& sdkStatus) {
        std::weak_ptr<DriverStatusPipeline> weak = this->weak_from_this();
        platform::DispatchQueue::main()->async([weak, sdkStatus] {
            if (auto self = weak.lock()) self->handleStatus(sdkStatus);
        });
    }

protected:
    DriverStatusPipeline(std::shared_ptr<IPAddressProvider> ipProvider, std::optional<std::string> profileName,
                         Values values)
        : ipProvider_(std::move(ipProvider)), profileName_(std::move(profileName)), values_(std::move(values)) {}

    // The technology the address lookup runs for.
    virtual clientapi::ServerProtocol lookupProtocol() const = 0;
    // The SDK's status of this moment (read on whatever thread posts a bundle change).
    virtual SdkStatus sdkCurrentStatus() const = 0;

    // Step F: from now on, a change of the gateway bundles re-feeds the SDK's status.
    void observeServerBundles() {
        std::weak_ptr<DriverStatusPipeline> weak = this->weak_from_this();
        serverBundlesObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::serverBundlesDidChangeNotificationKey, nullptr, [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->scheduleStatusUpdate(self->sdkCurrentStatus());
            });
    }

    // Step G: a failed attempt, to the facade.
    void forwardFailure(std::optional<VPNError> error = std::nullopt) {
        if (!values_.reportThroughMainQueue) {
            if (auto delegate = delegate_.lock()) delegate->driverDidFailToConnect(*this, error);
            return;
        }
        std::weak_ptr<DriverStatusPipeline> weak = this->weak_from_this();
        platform::DispatchQueue::main()->async([weak, error] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->driverDidFailToConnect(*self, error);
        });
    }

    // A status of the driver's own making (OpenVPN's connecting), kept and reported.
    void storeAndReport(VPNStatus status) {
        status_ = std::move(status);
        report();
    }

private:
    // Step B, on the main queue.
    void handleStatus(const SdkStatus& sdkStatus) {
        if (sdkStatus.kind == SdkStatus::Case::connected) {
            VPNStatus mapped(sdkStatus, values_.firstConnectedPublicIp, std::nullopt);
            if (mapped.isEqualIgnoringAddresses(status_)) return;
            status_ = mapped;
            report();
            std::weak_ptr<DriverStatusPipeline> weak = this->weak_from_this();
            startIPAddressLookup(lookupProtocol(), [weak, sdkStatus](std::optional<std::string> publicIp,
                                                                     std::optional<std::string> internalIp) {
                if (auto self = weak.lock()) self->handleAddresses(publicIp, internalIp, sdkStatus);
            });
            return;
        }
        if (currentIPAddressTask_) {
            currentIPAddressTask_->setCanceled(true);
            currentIPAddressTask_.reset();
        }
        status_ = VPNStatus(sdkStatus, std::nullopt, std::nullopt);
        report();
    }

    // Step D.
    void startIPAddressLookup(clientapi::ServerProtocol protocol, IPAddressTask::Completion completion) {
        if (currentIPAddressTask_) currentIPAddressTask_->setCanceled(true);
        if (!ipProvider_) {
            currentIPAddressTask_.reset();
            if (completion) completion(std::nullopt, std::nullopt);
            return;
        }
        auto task = IPAddressTask::make(ipProvider_, protocol, std::move(completion));
        task->start();
        currentIPAddressTask_ = std::move(task);
    }

    // Step E, on the main queue: a result for a tunnel no longer up is dropped.
    void handleAddresses(std::optional<std::string> publicIp, std::optional<std::string> internalIp,
                         const SdkStatus& sdkStatus) {
        if (!status_.isConnected()) return;
        status_ = VPNStatus(sdkStatus, std::move(publicIp), std::move(internalIp));
        report();
    }

    // Step R.
    void report() {
        if (!values_.reportThroughMainQueue) {
            if (auto delegate = delegate_.lock()) delegate->driverDidChangeStatus(*this, VPNStatus(status_));
            return;
        }
        // The status of the moment the work item runs, not of the moment it was queued.
        std::weak_ptr<DriverStatusPipeline> weak = this->weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) delegate->driverDidChangeStatus(*self, VPNStatus(self->status_));
        });
    }

    std::weak_ptr<VPNDriverDelegate> delegate_;
    const std::shared_ptr<IPAddressProvider> ipProvider_;
    const std::optional<std::string> profileName_;
    const Values values_;
    std::shared_ptr<IPAddressTask> currentIPAddressTask_;
    VPNStatus status_ = VPNStatus::invalid();
    platform::ObserverToken serverBundlesObserver_;
};

} // namespace velmora
