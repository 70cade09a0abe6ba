/*
 * Works out where the program keeps its data, settings, logs, caches and sockets, following the
 * XDG variables. VELMORA_HOME, when set, comes before them and before the home folder, but
 * temporary() does not look at it. The environment is read anew on each call, and nothing is
 * created until ensure() is called.
 */
#include "platform/Folders.h"

#include "platform/BundleInfo.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {
// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path rootOverride() { return env("VELMORA_HOME"); }

// With VELMORA_HOME=/t/v, caches() starts from /t/v/cache whatever XDG_CACHE_HOME says. A relative
// path in an XDG variable is ignored, as the XDG specification asks.
fs::path xdg(const char* variable, const char* overrideSub, const char* homeDefault) {
    if (auto root = rootOverride(); !root.empty()) {
        return root / overrideSub;
    }
    if (auto value = env(variable); !value.empty() && fs::path(value).is_absolute()) {
        return value;
    }
    return Folders::home() / homeDefault;
}
} // namespace

fs::path Folders::home() {
    if (auto root = rootOverride(); !root.empty()) {
        return root / "home";
    }
    if (auto value = env("HOME"); !value.empty()) {
        return value;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return temporary();
}

fs::path Folders::applicationSupport() { return xdg("XDG_DATA_HOME", "data", ".local/share"); }

fs::path Folders::preferences() { return xdg("XDG_CONFIG_HOME", "config", ".config") / BundleInfo::identifier; }

fs::path Folders::logs() { return xdg("XDG_STATE_HOME", "state", ".local/state") / BundleInfo::identifier / "Logs"; }

fs::path Folders::caches() { return xdg("XDG_CACHE_HOME", "cache", ".cache") / BundleInfo::identifier; }

fs::path Folders::temporary() {
    if (auto value = env("TMPDIR"); !value.empty()) {
        return value;
    }
    return "/tmp";
}

fs::path Folders::runtime() {
    if (auto root = rootOverride(); !root.empty()) {
        return root / "run" / BundleInfo::identifier;
    }
    if (auto value = env("XDG_RUNTIME_DIR"); !value.empty()) {
        return fs::path(value) / BundleInfo::identifier;
    }
    if (geteuid() == 0) {
        return fs::path("/run") / BundleInfo::identifier;
    }
    // The temporary folder is shared between users, so the user number keeps their runtime folders
    // apart.
    return temporary() / (std::string(BundleInfo::identifier) + "-" + std::to_string(getuid()));
}

// The mode goes to the last folder, and just when it is created here: an existing one keeps its
// rights, and new parents get the default ones. chmod is used because the umask would otherwise
// take bits away.
bool Folders::ensure(const fs::path& folder, unsigned mode) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) {
            return false;
        }
        ::chmod(folder.c_str(), mode);
    }
    return fs::is_directory(folder, ec);
}

} // namespace platform
