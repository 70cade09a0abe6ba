#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The position of the first element equal to the string.
std::optional<size_t> indexOfString(const std::string& string, const std::vector<std::string>& list);

} // namespace velmora
