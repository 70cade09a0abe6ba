#pragma once

#include <string>
#include <vector>

namespace velmora {

// Every text key the main screen and its banners look up.
const std::vector<std::string>& mainScreenTextKeys();
// Every image the main screen draws by name (flags aside).
const std::vector<std::string>& mainScreenImageNames();

} // namespace velmora
