#pragma once

#include <string>

namespace openvpnhelper {

// True when the bytes are well-formed UTF-8 (lead bytes with the right number of
// continuation bytes; over-long forms are not looked for).
bool isValidUtf8(const std::string& text);

} // namespace openvpnhelper
