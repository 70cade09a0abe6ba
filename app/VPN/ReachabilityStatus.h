#pragma once

#include <string>

namespace velmora {

// What kind of link makes the network reachable (the application's type; not the dynamic
// store's NetworkInterface).
enum class NetworkInterface { none, ethernetOrWiFi, wwan };

class ReachabilityStatus {
public:
    enum class Case { reachable, unknown, notReachable };

    ReachabilityStatus() = default;  // unknown
    static ReachabilityStatus reachable(NetworkInterface interface) { return ReachabilityStatus(Case::reachable, interface); }
    static ReachabilityStatus unknown() { return {}; }
    static ReachabilityStatus notReachable() { return ReachabilityStatus(Case::notReachable, NetworkInterface::none); }

    Case kind() const { return kind_; }
    NetworkInterface interface() const { return interface_; }

    bool operator==(const ReachabilityStatus&) const = default;

private:
    ReachabilityStatus(Case kind, NetworkInterface interface) : kind_(kind), interface_(interface) {}
    Case kind_ = Case::unknown;
    NetworkInterface interface_ = NetworkInterface::none;
};

} // namespace velmora
