#include "VPN/ValidVPNStatusObserver.h"

#include "Core/NotificationNames.h"
#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "VPN/VPN.h"
#include "VPN/VPNProfileManager.h"

namespace velmora {

ValidVPNStatusObserver::ValidVPNStatusObserver(std::shared_ptr<ConnectionManagerProtocol> connectionManager,
                                               std::shared_ptr<VPNWrapperLogger> logger)
    : connectionManager_(std::move(connectionManager)),
      logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

void ValidVPNStatusObserver::waitForValidStatus(Completion completion) {
    completion_ = std::move(completion);
    std::weak_ptr<ValidVPNStatusObserver> weak = weak_from_this();
    if (!token_) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::vpnStatusDidChangeNotification, [weak](const platform::Notification& notification) {
                if (auto self = weak.lock()) self->statusDidChange(notification);
            });
    }
    connectionManager_->vpn()->isProfileSet([weak](bool isSet) {
        if (isSet) return;
        auto self = weak.lock();
        if (!self) return;
        auto credentials = self->connectionManager_->profileManager()->credentialsStorage->credentials();
        if (credentials) self->connectionManager_->vpn()->createProfile(*credentials, nullptr, nullptr);
    });
}

void ValidVPNStatusObserver::statusDidChange(const platform::Notification& notification) {
    std::optional<VPNStatus> status;
    if (notification.userInfo) status = notification.userInfo->get<VPNStatus>(NotificationUserInfoKey::vpnStatus);
    if (!status) {
        logger_->info("[ValidVPNStatusObserver] Got VPN status change notification but the current status is not "
                      "present. Ignoring this notification.");
        return;
    }
    if (status->kind() == VPNStatus::Case::invalid) {
        logger_->info("[ValidVPNStatusObserver] Got VPN status change notification but the current status is "
                      "invalid. Ignoring this notification.");
        return;
    }
    token_.remove();
    if (completion_) completion_(*status);
}

} // namespace velmora
