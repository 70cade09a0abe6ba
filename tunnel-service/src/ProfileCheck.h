#pragma once

#include "platform/tunnels/NEVPNProfile.h"

#include <optional>
#include <string>

namespace tunnelservice {

// What the service accepts of a member's profile before it keeps it or runs it: every
// value that reaches charon, the provider program or a file is checked here, once.
class ProfileCheck {
public:
    static constexpr std::size_t maxIdentifier = 128;
    static constexpr std::size_t maxText = 1024;

    // Why the profile is refused; none when it may be kept and run.
    static std::optional<std::string> problem(const platform::NEVPNProfile& profile);
    // A profile identifier as the service takes it from a caller: printable ASCII, no
    // slash or backslash, at most maxIdentifier.
    static bool isIdentifier(const std::string& text);
    // A host name or an address (letters, digits, '.', '-', ':', '_'), at most 253.
    static bool isHost(const std::string& text);
    // Text without control characters, at most maxText bytes.
    static bool isPlainText(const std::string& text);
};

} // namespace tunnelservice
