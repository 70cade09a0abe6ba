/*
 * Flattens typed keys into the plain string lists that DynamicStore::setNotificationKeys takes,
 * and holds the default set of watched keys.
 */
#include "DynamicStore/DynamicStoreKeyPatterns.h"

namespace dynamicstore {

DynamicStoreKeyPatterns::DynamicStoreKeyPatterns(const std::vector<DynamicStoreKey>& keyList,
                                                 const std::vector<DynamicStoreKey>& patternList) {
    for (const auto& key : keyList) keys.push_back(key.cfString);
    for (const auto& pattern : patternList) patterns.push_back(pattern.cfString);
}

const DynamicStoreKeyPatterns& DynamicStoreKeyPatterns::defaultPatterns() {
    // The first list is matched exactly, the second as regular expressions.
    // "State:/Network/Global/IPv4" fits neither, so a write to it causes no callout.
    static const DynamicStoreKeyPatterns patterns({DynamicStoreKey::globalIPv4()},
                                                  {{"Setup:/Network/Service/.+/Interface"},
                                                   {"State:/Network/Interface/.+/AirPort"},
                                                   {"State:/Network/Interface/.+/Link"},
                                                   {"State:/Network/Service/.+"}});
    return patterns;
}

} // namespace dynamicstore
