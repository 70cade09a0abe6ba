#include "platform/storage/Folders.h"

#include "platform/base/BundleInfo.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path rootOverride() { return env("VELMORA_HOME"); }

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
    return privateTemporaryFolder(temporary(), std::string(BundleInfo::identifier) + "-" + std::to_string(getuid()));
}

fs::path Folders::privateTemporaryFolder(const fs::path& parent, const std::string& name) {
    // The temporary folder is shared with every user: anyone may have made (or linked) a
    // folder under our name first. The first candidate that is, or now becomes, a private
    // folder of ours is taken; every process of the user tries them in the same order, so
    // the program and its launcher meet in the same one.
    const uid_t me = getuid();
    for (int attempt = 0; attempt < maxPrivateFolderAttempts; ++attempt) {
        const fs::path candidate = parent / (attempt == 0 ? name : name + "-" + std::to_string(attempt));
        if (::mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST) continue;
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != me) continue;
        // Ours, but open to others (an old umask or a mode changed by hand): closed again.
        if ((info.st_mode & 0077) != 0 && ::chmod(candidate.c_str(), 0700) != 0) continue;
        return candidate;
    }
    // Every name taken by others: a folder in the user's own home, which nobody else can make.
    return caches() / "run";
}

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
