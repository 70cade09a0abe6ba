#pragma once

#include <filesystem>

namespace platform {

// Stands where the code-signature comparison stood: a program a root daemon runs must be
// a regular executable file owned by root and writable by nobody else, in a folder owned
// by root and writable by nobody else.
class ExecutableCheck {
public:
    static bool isTrusted(const std::filesystem::path& program);
};

} // namespace platform
