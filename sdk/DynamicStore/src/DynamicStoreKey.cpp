#include "DynamicStore/DynamicStoreKey.h"

namespace dynamicstore {

const DynamicStoreKey& DynamicStoreKey::globalIPv4() {
    static const DynamicStoreKey key{"Setup:/Network/Global/IPv4"};
    return key;
}

DynamicStoreKey DynamicStoreKey::serviceDNS(const std::string& serviceId) {
    return {"State:/Network/Service/" + serviceId + "/DNS"};
}

} // namespace dynamicstore
