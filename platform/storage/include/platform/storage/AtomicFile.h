#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes a whole file so that readers see the old or the new contents, never a mix:
// a temporary file in the same folder, fsync, rename over the target.
class AtomicFile {
public:
    static bool write(const std::filesystem::path& file, std::string_view contents, unsigned mode);
    static std::optional<std::string> read(const std::filesystem::path& file);
};

} // namespace platform
