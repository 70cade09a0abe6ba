#pragma once

#include <filesystem>

namespace openvpnhelper {

// Stands where the code-signature comparison stood: a program the helper runs as root
// must be a regular executable file owned by root and writable by nobody else, in a
// folder owned by root and writable by nobody else.
class ExecutableCheck {
public:
    static bool isTrusted(const std::filesystem::path& program);
};

} // namespace openvpnhelper
