#include "FerrowaveEngine/ResolvConfDnsConfigurator.h"

#include "FerrowaveEngine/EngineError.h"

#include <platform/base/BundleInfo.h>
#include <platform/storage/Folders.h>
#include <platform/base/PlatformLog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;

namespace ferrowave::engine {

namespace {

std::optional<std::string> readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

bool writeAll(int fd, const std::string& bytes, bool durable) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return !durable || ::fsync(fd) == 0;
}

// In place: the file is often a symbolic link or a mount point that a rename would break,
// and its owner and mode stay as they are.
bool writeInPlace(const fs::path& path, const std::string& bytes, bool durable = true) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, durable);
    return ::close(fd) == 0 && ok;
}

bool writeNew(const fs::path& path, const std::string& bytes) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    bool ok = writeAll(fd, bytes, true);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

ResolvConfDnsConfigurator::Paths ResolvConfDnsConfigurator::defaultPaths() {
    const char* home = std::getenv("VELMORA_HOME");
    if (home != nullptr && *home != '\0') {
        return {fs::path(home) / "etc" / "resolv.conf",
                platform::Folders::applicationSupport() / platform::BundleInfo::identifier / "resolv.conf.backup"};
    }
    return {"/etc/resolv.conf", fs::path("/var/lib") / platform::BundleInfo::identifier / "resolv.conf.backup"};
}

ResolvConfDnsConfigurator::ResolvConfDnsConfigurator(Paths paths) : paths_(std::move(paths)) {}

std::string ResolvConfDnsConfigurator::render(const std::vector<IpAddress>& servers) {
    std::string text = "# Written by " + std::string(platform::BundleInfo::identifier) +
                       " while a VPN tunnel is up.\n# The previous contents come back when the tunnel goes down.\n";
    for (const auto& server : servers) text += "nameserver " + server.toString() + "\n";
    return text;
}

void ResolvConfDnsConfigurator::prepare(const Settings& settings) {
    if (settings.servers.empty() || prepared_) return;
    std::error_code ec;
    // Taken once: while the backup exists, the live file is a tunnel's, not the original.
    if (!fs::exists(paths_.backup, ec)) {
        if (!platform::Folders::ensure(paths_.backup.parent_path(), 0700) ||
            !writeNew(paths_.backup, readFile(paths_.resolvConf).value_or(std::string()))) {
            throw EngineError(EngineErrorCode::dnsSetupFailed, "DNS: the resolver file could not be kept aside");
        }
        keptNow_ = true;
    }
    prepared_ = true;
}

void ResolvConfDnsConfigurator::apply(const Settings& settings) {
    if (settings.servers.empty()) return;
    prepare(settings);
    // The tunnel's file is not synced: it need not outlast a crash, since the copy kept aside,
    // synced before this write began, is what gives the original back.
    // A test home may have no etc folder yet; the machine's /etc is always there.
    if (!platform::Folders::ensure(paths_.resolvConf.parent_path(), 0755) ||
        !writeInPlace(paths_.resolvConf, render(settings.servers), false)) {
        // The original goes back as far as it can, and a backup made for this apply goes:
        // left, a later tunnel would take it for the original.
        if (auto original = readFile(paths_.backup)) writeInPlace(paths_.resolvConf, *original);
        std::error_code ec;
        if (keptNow_) fs::remove(paths_.backup, ec);
        prepared_ = keptNow_ = false;
        throw EngineError(EngineErrorCode::dnsSetupFailed, "DNS: " + paths_.resolvConf.string() + " could not be written");
    }
    applied_ = true;
}

void ResolvConfDnsConfigurator::restore() {
    const bool applied = applied_;
    const bool keptOnly = !applied_ && prepared_ && keptNow_;
    applied_ = prepared_ = keptNow_ = false;
    std::error_code ec;
    if (keptOnly) {
        // Kept aside for an apply that never came. Meanwhile another tunnel (a member's, or
        // the OpenVPN DNS tool) may have taken the copy for the original and written its own
        // file: the copy is then what that tunnel gives back, and stays.
        const auto kept = readFile(paths_.backup);
        if (kept && *kept == readFile(paths_.resolvConf).value_or(std::string())) fs::remove(paths_.backup, ec);
        return;
    }
    if (!applied) return;
    // Another tunnel's restore may have given the file back already.
    auto original = readFile(paths_.backup);
    if (!original) return;
    if (!writeInPlace(paths_.resolvConf, *original)) {
        platform::PlatformLog::info("Ferrowave: " + paths_.resolvConf.string() + " not given back");
        return;
    }
    fs::remove(paths_.backup, ec);
}

} // namespace ferrowave::engine
