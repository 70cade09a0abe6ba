#include "Core/LaunchAgent/LaunchAgentManager.h"

#include "Core/NotificationNames.h"

#include "platform/base/BundleInfo.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/storage/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace velmora {

namespace fs = std::filesystem;

namespace {
fs::path runningProgramPath() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string fileURL(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// How the desktop finds the program of an entry: an absolute path as it is, a bare name
// along $PATH; it must be an executable file.
bool isInstalledProgram(const std::string& program) {
    auto executable = [](const fs::path& path) {
        std::error_code ec;
        return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return fs::path(program).is_absolute() && executable(program);
    std::stringstream dirs(environment("PATH"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && executable(fs::path(dir) / program)) return true;
    }
    return false;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}
} // namespace

LaunchAgentManager::Locations LaunchAgentManager::defaultLocations() {
    Locations locations;
    // Folders::preferences() is $XDG_CONFIG_HOME/<bundle identifier> (under VELMORA_HOME in tests).
    locations.autostartFolder = platform::Folders::preferences().parent_path() / "autostart";
    locations.runningProgram = runningProgramPath();
    locations.launcherProgram = locations.runningProgram.parent_path() / "VelmoraLauncher";
    locations.applicationFolders.push_back(platform::Folders::applicationSupport() / "applications");
    if (environment("VELMORA_HOME").empty()) {
        std::string dirs = environment("XDG_DATA_DIRS");
        if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
        std::stringstream stream(dirs);
        std::string dir;
        while (std::getline(stream, dir, ':')) {
            if (!dir.empty() && fs::path(dir).is_absolute()) {
                locations.applicationFolders.push_back(fs::path(dir) / "applications");
            }
        }
    }
    return locations;
}

LaunchAgentManager::LaunchAgentManager(Locations locations, std::shared_ptr<LineLogger> logger,
                                       platform::NotificationCenter* center)
    : locations_(std::move(locations)), logger_(std::move(logger)), center_(center) {}

std::string LaunchAgentManager::launcherIdentifier() {
    return std::string(platform::BundleInfo::identifier) + ".QuillonCrewvaneLauncher";
}

std::string LaunchAgentManager::applicationEntryName() {
    return std::string(platform::BundleInfo::identifier) + ".desktop";
}

fs::path LaunchAgentManager::entryPath() const {
    return locations_.autostartFolder / (launcherIdentifier() + ".desktop");
}

std::string LaunchAgentManager::entryText() const {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += std::string("Name=") + platform::BundleInfo::name + "\n";
    // Once the package is removed, the desktop checks TryExec and skips the entry instead
    // of trying to start a launcher that is gone at every login.
    text += "TryExec=" + platform::DesktopEntry::escapeValue(locations_.launcherProgram.string()) + "\n";
    text += "Exec=" + platform::DesktopEntry::execValue({locations_.launcherProgram.string()}) + "\n";
    text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool LaunchAgentManager::isLaunchAtLoginEnabled() const {
    std::error_code ec;
    auto status = fs::symlink_status(entryPath(), ec);
    if (ec || status.type() == fs::file_type::not_found) {
        return false;
    }
    auto entry = status.type() == fs::file_type::regular ? platform::DesktopEntry::read(entryPath()) : std::nullopt;
    if (!entry) {
        logger_->error("[LaunchAgentManager] Could not resolve app service status: unreadable entry " +
                       entryPath().string());
        return false;
    }
    auto value = [&](const char* key) {
        auto it = entry->find(key);
        return it == entry->end() ? std::string() : it->second;
    };
    if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") {
        return false;
    }
    auto exec = platform::DesktopEntry::parseExec(value("Exec"));
    if (!exec || exec->empty()) return false;
    // An entry whose program is gone (the package removed, the folder moved) starts nothing.
    const auto tryExec = value("TryExec");
    return isInstalledProgram(tryExec.empty() ? exec->front() : tryExec);
}

bool LaunchAgentManager::writeEntry(std::string& error) const {
    std::error_code ec;
    fs::create_directories(locations_.autostartFolder, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    std::string temporary = (locations_.autostartFolder / ("." + launcherIdentifier() + ".XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text = entryText();
    bool ok = ::fchmod(fd, 0644) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    ::close(fd);
    if (ok && ::rename(temporary.c_str(), entryPath().c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool LaunchAgentManager::setLaunchAtLogin(bool enabled) {
    std::string error;
    bool ok;
    if (enabled) {
        ok = writeEntry(error);
    } else {
        ok = ::unlink(entryPath().c_str()) == 0 || errno == ENOENT;
        if (!ok) error = std::strerror(errno);
    }
    if (!ok) {
        logger_->error(std::string("[LaunchAgentManager] Failed to ") + (enabled ? "register" : "unregister") +
                       " launch agent with error: " + error);
        return false;
    }
    auto& center = center_ ? *center_ : platform::NotificationCenter::defaultCenter();
    center.post(NotificationName::launchAppAtLoginDidChangeKey);
    return true;
}

std::optional<std::vector<std::string>> LaunchAgentManager::findRedundantCopies() const {
    std::vector<std::string> copies;
    std::set<std::string> seen;
    for (const auto& folder : locations_.applicationFolders) {
        auto entry = platform::DesktopEntry::read(folder / applicationEntryName());
        if (!entry) continue;
        auto exec = entry->find("Exec");
        if (exec == entry->end()) continue;
        auto arguments = platform::DesktopEntry::parseExec(exec->second);
        if (!arguments || arguments->empty()) continue;
        fs::path program = arguments->front();
        if (!program.is_absolute() || sameFile(program, locations_.runningProgram)) continue;
        if (seen.insert(program.lexically_normal().string()).second) {
            copies.push_back(fileURL(program.lexically_normal()));
        }
    }
    if (copies.empty()) return std::nullopt;
    return copies;
}

} // namespace velmora
