/*
 * Builds each key by joining a fixed prefix, the identifier as given and a fixed suffix, so "S1"
 * passed to serviceDNS gives "State:/Network/Service/S1/DNS".
 */
#include "DynamicStore/DynamicStoreKey.h"

namespace dynamicstore {

const DynamicStoreKey& DynamicStoreKey::globalIPv4() {
    // Built on first use, which the language makes thread-safe, and kept until the program ends,
    // so callers may hold on to the reference.
    static const DynamicStoreKey key{"Setup:/Network/Global/IPv4"};
    return key;
}

DynamicStoreKey DynamicStoreKey::serviceDNS(const std::string& serviceId) {
    return {"State:/Network/Service/" + serviceId + "/DNS"};
}

DynamicStoreKey DynamicStoreKey::serviceInterface(const std::string& serviceId) {
    return {"Setup:/Network/Service/" + serviceId + "/Interface"};
}

DynamicStoreKey DynamicStoreKey::serviceIPv4(const std::string& serviceId) {
    return {"State:/Network/Service/" + serviceId + "/IPv4"};
}

DynamicStoreKey DynamicStoreKey::interfaceLink(const std::string& deviceName) {
    return {"State:/Network/Interface/" + deviceName + "/Link"};
}

DynamicStoreKey DynamicStoreKey::interfaceAirPort(const std::string& deviceName) {
    return {"State:/Network/Interface/" + deviceName + "/AirPort"};
}

} // namespace dynamicstore
