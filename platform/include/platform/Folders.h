#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Where macOS folders live on Linux. Every folder comes from the XDG variables (with
// their usual defaults); VELMORA_HOME, when set, roots them all in one folder, which
// is how tests get a fresh home each.
//   Application Support      -> $XDG_DATA_HOME            (callers add the bundle identifier)
//   Preferences (defaults)   -> $XDG_CONFIG_HOME/<bundle identifier>
//   Library/Logs             -> $XDG_STATE_HOME/<bundle identifier>/Logs
//   Caches                   -> $XDG_CACHE_HOME/<bundle identifier>
//   temporary items          -> $TMPDIR
//   runtime (sockets, locks) -> $XDG_RUNTIME_DIR/<bundle identifier>, else /run/<id> for root, else the temp folder
class Folders {
public:
    static std::filesystem::path home();
    static std::filesystem::path applicationSupport();
    static std::filesystem::path preferences();
    static std::filesystem::path logs();
    static std::filesystem::path caches();
    static std::filesystem::path temporary();
    static std::filesystem::path runtime();
    // Creates the folder and its parents with the given mode (0700 unless said otherwise).
    static bool ensure(const std::filesystem::path& folder, unsigned mode = 0700);
};

} // namespace platform
