#pragma once

#include "DynamicStore/DynamicStoreKey.h"

#include <string>
#include <vector>

namespace dynamicstore {

// Exact keys to watch and regular expressions over key names, in the order given.
struct DynamicStoreKeyPatterns {
    std::vector<std::string> keys;
    std::vector<std::string> patterns;

    DynamicStoreKeyPatterns(const std::vector<DynamicStoreKey>& keyList, const std::vector<DynamicStoreKey>& patternList);

    // The global IPv4 set-up key, and every service's interface, every interface's Wi-Fi
    // and link state, and every service state. Made once and shared.
    static const DynamicStoreKeyPatterns& defaultPatterns();
};

} // namespace dynamicstore
