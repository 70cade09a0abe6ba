#pragma once

#include <string>

namespace velmora {

// The region code of the current locale, "US" when the locale names none.
std::string currentLocaleRegion();

} // namespace velmora
