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

    bool operator==(const DynamicStoreKey&) const = default;
};

} // namespace dynamicstore
