#pragma once

#include <string>

namespace dynamicstore {

// One dynamic-store key or key pattern.
struct DynamicStoreKey {
    std::string cfString;

    // "Setup:/Network/Global/IPv4", made once and shared.
    static const DynamicStoreKey& globalIPv4();
    // "State:/Network/Service/" + service identifier + "/DNS".
    static DynamicStoreKey serviceDNS(const std::string& serviceId);
    // The keys the network state reader reads.
    static DynamicStoreKey serviceInterface(const std::string& serviceId);  // "Setup:/Network/Service/<id>/Interface"
    static DynamicStoreKey serviceIPv4(const std::string& serviceId);       // "State:/Network/Service/<id>/IPv4"
    static DynamicStoreKey interfaceLink(const std::string& deviceName);    // "State:/Network/Interface/<dev>/Link"
    static DynamicStoreKey interfaceAirPort(const std::string& deviceName); // "State:/Network/Interface/<dev>/AirPort"

    bool operator==(const DynamicStoreKey&) const = default;
};

} // namespace dynamicstore
