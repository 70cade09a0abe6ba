/*
 * Supplies the program's identity values and its resource files. main builds one bundle for the
 * whole process, and localization derives others that keep the same info but look in a language's
 * folder. A localized string passes through table, which finds its JSON file through resource and
 * remembers the outcome per bundle.
 */
#include "platform/system/Bundle.h"

#include "platform/storage/AtomicFile.h"
#include "platform/base/BundleInfo.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {
// The first match wins, and neither the environment's folder nor the final source folder is
// checked for existence. A program at /opt/x/bin/app looks in /opt/x/share/velmora.
fs::path findResourceRoot() {
    if (const char* env = std::getenv("VELMORA_RESOURCES"); env && *env) {
        return env;
    }
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto installed = exe.parent_path().parent_path() / "share" / "velmora";
        if (fs::is_directory(installed, ec)) return installed;
    }
    if (fs::is_directory(VELMORA_INSTALL_RESOURCES, ec)) return VELMORA_INSTALL_RESOURCES;
    return VELMORA_SOURCE_RESOURCES;
}
} // namespace

Bundle::Bundle(std::map<std::string, std::string> info, fs::path resourceRoot)
    : info_(std::move(info)), resourceRoot_(std::move(resourceRoot)) {}

const Bundle& Bundle::main() {
    // Built on the first call and never deleted, so the reference stays valid even while other
    // static objects are destroyed at exit. Later changes to the environment have no effect.
    static const Bundle* bundle = new Bundle(
        {
            {"CFBundleExecutable", BundleInfo::executable},
            {"CFBundleIdentifier", BundleInfo::identifier},
            {"CFBundleName", BundleInfo::name},
            {"CFBundleShortVersionString", BundleInfo::shortVersion},
            {"CFBundleVersion", BundleInfo::buildVersion},
        },
        findResourceRoot());
    return *bundle;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::optional<fs::path> Bundle::resource(const std::string& name, const std::string& ext, const std::string& subfolder) const {
    // Names come from our own code, but a name must still not leave the bundle.
    if (name.find("..") != std::string::npos || subfolder.find("..") != std::string::npos) return std::nullopt;
    fs::path path = resourceRoot_;
    if (!subfolder.empty()) path /= subfolder;
    path /= ext.empty() ? name : name + "." + ext;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

std::unique_ptr<Bundle> Bundle::localization(const std::string& language) const {
    fs::path folder = resourceRoot_ / (language + ".lproj");
    std::error_code ec;
    // A slash would let the name reach below or beside the direct .lproj children of the root.
    if (language.find('/') != std::string::npos || !fs::is_directory(folder, ec)) return nullptr;
    return std::make_unique<Bundle>(info_, folder);
}

std::optional<nlohmann::json> Bundle::table(const std::string& name) const {
    // Held through reading and parsing, so threads asking for the same table at once load it a
    // single time.
    std::lock_guard lock(cacheMutex_);
    auto it = tables_.find(name);
    if (it != tables_.end()) return it->second;
    std::optional<nlohmann::json> result;
    if (auto path = resource(name, "json")) {
        if (auto text = AtomicFile::read(*path)) {
            // With exceptions turned off, malformed text gives a discarded value, which is treated
            // like a missing file.
            auto parsed = nlohmann::json::parse(*text, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object()) result = std::move(parsed);
        }
    }
    // Failures are remembered too: a table that was missing at first stays missing for this
    // bundle, even if its file appears later.
    tables_[name] = result;
    return result;
}

std::string Bundle::localizedString(const std::string& key, const std::optional<std::string>& defaultValue,
                                    const std::string& tableName) const {
    if (auto t = table(tableName)) {
        auto it = t->find(key);
        if (it != t->end() && it->is_string()) return it->get<std::string>();
    }
    // Reached also when the key exists but its value is not a string.
    return defaultValue ? *defaultValue : key;
}

} // namespace platform
