#include "Common/Logic/StringLists.h"

#include <algorithm>

namespace velmora {

std::optional<size_t> indexOfString(const std::string& string, const std::vector<std::string>& list) {
    auto found = std::find(list.begin(), list.end(), string);
    if (found == list.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - list.begin());
}

} // namespace velmora
