#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// User-perceived characters (extended grapheme clusters, ICU) of a UTF-8 text.
std::vector<std::string> graphemeClusters(std::string_view text);

// The first count clusters of a text.
std::string prefixClusters(std::string_view text, size_t count);

} // namespace velmora
