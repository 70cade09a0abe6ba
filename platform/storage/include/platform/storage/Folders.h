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
//   runtime (sockets, locks) -> $XDG_RUNTIME_DIR/<bundle identifier>, else /run/<id> for root, else a
//                               private folder of the user's own in the temp folder (see privateTemporaryFolder)
class Folders {
public:
    static std::filesystem::path home();
    static std::filesystem::path applicationSupport();
    static std::filesystem::path preferences();
    static std::filesystem::path logs();
    static std::filesystem::path caches();
    static std::filesystem::path temporary();
    static std::filesystem::path runtime();
    // The first of "<parent>/<name>", "<parent>/<name>-1" … that is a folder (not a link) of
    // this user's own, closed to others, making it (0700) when missing; a folder that belongs
    // to someone else is passed over. After maxPrivateFolderAttempts names, caches()/"run".
    static std::filesystem::path privateTemporaryFolder(const std::filesystem::path& parent, const std::string& name);
    static constexpr int maxPrivateFolderAttempts = 16;
    // Creates the folder and its parents with the given mode (0700 unless said otherwise).
    static bool ensure(const std::filesystem::path& folder, unsigned mode = 0700);
};

} // namespace platform
