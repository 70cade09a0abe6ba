#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// A set of Unicode characters, as a membership test.
using CharacterSet = std::function<bool(char32_t)>;
// White space and line breaks (Unicode White_Space).
CharacterSet whitespacesAndNewlines();

// "10.8.0.2" with "1" gives "10.8.0.1"; empty pieces are dropped; a text without dots
// gives the new component alone.
std::string replacingLastComponent(const std::string& text, const std::string& newComponent);
// The UTF-8 text without leading and trailing characters of the set; unchanged without a set.
std::string trimWithCharacterSet(const std::string& text, const std::optional<CharacterSet>& set);
// Only the ASCII letters and digits of the text, in order.
std::string keepLettersAndDigits(const std::string& text);
// Letters and digits drawn uniformly from the system's random source.
std::string randomAlphanumericString(size_t length);

} // namespace velmora
