#include "VPN/NetworkStatus.h"

#include "Core/NotificationNames.h"

namespace velmora {

NetworkStatus NetworkStatus::reachable(std::optional<std::string> ssid) {
    NetworkStatus status;
    status.kind_ = Case::reachable;
    status.ssid_ = std::move(ssid);
    return status;
}

NetworkStatus NetworkStatus::notReachable() {
    NetworkStatus status;
    status.kind_ = Case::notReachable;
    return status;
}

std::string NetworkStatus::description() const {
    switch (kind_) {
    case Case::reachable: return ssid_ ? "Reachable over Wi-Fi" : "Reachable";
    case Case::unknown: return "Unknown";
    case Case::notReachable: return "Not reachable";
    }
    return "Unknown";
}

std::optional<NetworkStatus> networkStatus(const platform::Notification& notification) {
    if (!notification.userInfo) return std::nullopt;
    return notification.userInfo->get<NetworkStatus>(NotificationUserInfoKey::networkStatus);
}

platform::UserInfo networkStatusUserInfo(const NetworkStatus& status) {
    return platform::UserInfo{{NotificationUserInfoKey::networkStatus, status}};
}

} // namespace velmora
