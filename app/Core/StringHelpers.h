#pragma once

#include "platform/text/TextHelpers.h"

#include <cstddef>
#include <optional>
#include <string>

namespace velmora {

// "10.8.0.2" with "1" gives "10.8.0.1"; empty pieces are dropped; a text without dots
// gives the new component alone.
std::string replacingLastComponent(const std::string& text, const std::string& newComponent);
// The text without leading and trailing characters of the set; unchanged without a set.
std::string trimWithCharacterSet(const std::string& text,
                                 const std::optional<platform::TextHelpers::CharacterSet>& set);
// Only the ASCII letters and digits of the text, in order.
std::string keepLettersAndDigits(const std::string& text);
// Letters and digits drawn uniformly from the system's random source.
std::string randomAlphanumericString(size_t length);

} // namespace velmora
