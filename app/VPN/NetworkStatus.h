#pragma once

#include "platform/concurrency/NotificationCenter.h"

#include <optional>
#include <string>

namespace velmora {

// Whether the Mac can reach a network, and over which Wi-Fi network. A change of Wi-Fi
// network, or between Wi-Fi and a wired link, is a change of status. The network-status
// observer publishes it as NetworkStatusObserver::NetworkStatus.
class NetworkStatus {
public:
    enum class Case { reachable, unknown, notReachable };

    NetworkStatus() = default;  // unknown
    static NetworkStatus reachable(std::optional<std::string> ssid = std::nullopt);
    static NetworkStatus unknown() { return NetworkStatus(); }
    static NetworkStatus notReachable();

    Case kind() const { return kind_; }
    bool isReachable() const { return kind_ == Case::reachable; }
    // The Wi-Fi network name, only for reachable over a named Wi-Fi network.
    const std::optional<std::string>& ssid() const { return ssid_; }

    // "Reachable", "Reachable over Wi-Fi" (the name itself is never printed), "Unknown", "Not reachable".
    std::string description() const;

    friend bool operator==(const NetworkStatus&, const NetworkStatus&) = default;

private:
    Case kind_ = Case::unknown;
    std::optional<std::string> ssid_;
};

// The status carried under "network-status" by networkStatusDidChangeNotificationKey;
// nothing when the entry is missing or holds another type.
std::optional<NetworkStatus> networkStatus(const platform::Notification& notification);
// The user info that carries a status.
platform::UserInfo networkStatusUserInfo(const NetworkStatus& status);

} // namespace velmora
