/*
 * Carries the DNS settings in the store over to the machine's resolver, either by rewriting
 * resolv.conf or through systemd-resolved. The method apply reads the global dictionary: one
 * marked by this tool with at least one valid server means the tunnel's servers go in, anything
 * else means they come out. What the way back needs, the old file contents or the name of the
 * changed link, is kept on disk, so a later process can undo what an earlier one did. With follow,
 * apply also runs on changes to that dictionary.
 */
#include "OpenVPNHelperDNSManagerSDK/ResolverBridge.h"

#include "OpenVPNHelperDNSManagerSDK/DnsService.h"
#include "OpenVPNHelperDNSManagerSDK/DnsSettings.h"

#include <platform/base/BundleInfo.h>
#include <platform/storage/Folders.h>
#include <platform/desktop/ResolvedClient.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dnsmanager {

namespace {
constexpr const char* kGlobalDns = "State:/Network/Global/DNS";
constexpr const char* kGlobalIPv4 = "State:/Network/Global/IPv4";

// A file that can't be opened gives nullopt and an empty one gives an empty string, so callers can
// tell the two apart.
std::optional<std::string> readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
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

// A single write may take fewer bytes than asked: if 60 of 100 go out, the next pass starts at
// byte 60 with 40 left. With durable set, success also needs the fsync to succeed.
bool writeAll(int fd, const std::string& bytes, bool durable = true) {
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

// resolv.conf is rewritten in place: it is often a symbolic link or a mount point that a
// rename would break, and its owner and mode stay as they are.
bool writeInPlace(const fs::path& path, const std::string& bytes) {
    // The mode applies only when the file is created here; an existing one keeps its own.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, bytes);
    // The close stands first so that the descriptor is released after a failed write too, and an
    // error it reports counts as a failure.
    return ::close(fd) == 0 && ok;
}

// Writes a temporary file next to the target and renames it over, so a reader finds either the old
// file or the complete new one. The same folder keeps the rename within one file system. For
// "state" the template is ".state.XXXXXX", whose last six characters mkstemp fills in place. A
// failure removes the temporary file and leaves the target alone.
bool writeNew(const fs::path& path, const std::string& bytes, bool durable = true) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    ::fchmod(fd, 0600);
    bool ok = writeAll(fd, bytes, durable);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
} // namespace

// With the home variable set and not empty, resolv.conf is taken from below that folder and the
// backend is fixed, so systemd-resolved is not asked. Otherwise the system paths apply and the
// backend is chosen at run time.
ResolverBridge::Options ResolverBridge::defaultOptions() {
    const char* home = std::getenv("VELMORA_HOME");
    if (home != nullptr && *home != '\0') {
        return {fs::path(home) / "etc" / "resolv.conf", platform::Folders::applicationSupport() / platform::BundleInfo::identifier,
                Backend::resolvConf, std::nullopt};
    }
    return {"/etc/resolv.conf", fs::path("/var/lib") / platform::BundleInfo::identifier, Backend::automatic, std::nullopt};
}

ResolverBridge::ResolverBridge(std::string identifier, std::shared_ptr<platform::DynamicStore> store, Options options)
    : identifier_(std::move(identifier)), store_(std::move(store)), options_(std::move(options)) {}

// The follower's callback holds a plain pointer to this object, so it has to be detached before
// the members go.
ResolverBridge::~ResolverBridge() { stopFollowing(); }

ResolverBridge::Backend ResolverBridge::backend() const {
    if (options_.backend != Backend::automatic) {
        return options_.backend;
    }
    return platform::ResolvedClient::isRunning() ? Backend::systemdResolved : Backend::resolvConf;
}

ResolverBridge::ResolverConfig ResolverBridge::parseResolvConf(const std::string& text) {
    ResolverConfig config;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto comment = line.find_first_of("#;"); comment != std::string::npos) {
            line.erase(comment);
        }
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        std::string word;
        if (keyword == "nameserver") {
            // One address is taken per line, and repeated lines add up in file order. A word that
            // is not an IP address is skipped.
            if (words >> word && DnsService::isIPAddress(word)) {
                config.servers.push_back(word);
            }
        } else if (keyword == "search") {
            // A later search line replaces an earlier one instead of adding to it, and the last
            // domain line wins likewise.
            config.searchDomains.clear();
            while (words >> word) {
                config.searchDomains.push_back(word);
            }
        } else if (keyword == "domain") {
            if (words >> word) {
                config.domainName = word;
            }
        }
    }
    return config;
}

// The text holds nameserver lines only. The servers go in as they are, so they must already be
// validated, as apply does.
std::string ResolverBridge::renderResolvConf(const std::string& identifier, const std::vector<std::string>& servers) {
    std::string text = "# Written by " + identifier + " while a VPN tunnel is up.\n"
                       "# The previous contents come back when the tunnel goes down.\n";
    for (const auto& server : servers) {
        text += "nameserver " + server + "\n";
    }
    return text;
}

// While a backup exists the live file holds the tunnel's servers, so the machine's own settings
// are read from the backup. An unreadable file gives an empty config.
ResolverBridge::ResolverConfig ResolverBridge::systemConfig() const {
    std::error_code ec;
    auto text = fs::exists(backupPath(), ec) ? readFile(backupPath()) : readFile(options_.resolvConf);
    return parseResolvConf(text.value_or(std::string()));
}

// Prefers the PrimaryInterface entry and falls back to PrimaryService. The result is only a name;
// applyResolved still checks that such a link exists.
std::optional<std::string> ResolverBridge::primaryInterface() const {
    try {
        auto ipv4 = store_->copyValue(kGlobalIPv4);
        if (!ipv4 || !ipv4->is_object()) {
            return std::nullopt;
        }
        for (const char* key : {"PrimaryInterface", "PrimaryService"}) {
            if (auto it = ipv4->find(key); it != ipv4->end() && it->is_string()) {
                return it->get<std::string>();
            }
        }
    } catch (const platform::DynamicStoreError&) {
    }
    return std::nullopt;
}

bool ResolverBridge::apply(const std::optional<std::string>& tunnelInterface) {
    std::optional<std::vector<std::string>> tunnelServers;
    try {
        auto global = store_->copyValue(kGlobalDns);
        if (global && global->is_object()) {
            DnsSettings settings(*global);
            if (settings.isMarkedBy(identifier_)) {
                auto servers = DnsService::validServers(settings.serverAddresses().value_or(std::vector<std::string>{}));
                if (!servers.empty()) {
                    tunnelServers = std::move(servers);
                }
            }
        }
    } catch (const platform::DynamicStoreError&) {
        // A store that can't be read must not pass for a tunnel that is down, which would put the
        // old settings back.
        return false;
    }
    return backend() == Backend::systemdResolved ? applyResolved(tunnelServers, tunnelInterface)
                                                 : applyResolvConf(tunnelServers);
}

// The backup file doubles as the sign that resolv.conf is the tunnel's: its presence stops a
// second backup and tells a restore that there is work to do.
bool ResolverBridge::applyResolvConf(const std::optional<std::vector<std::string>>& tunnelServers) {
    std::error_code ec;
    const bool haveBackup = fs::exists(backupPath(), ec);
    if (tunnelServers) {
        // The folder and the backup come before the live file, so a failure in either returns with
        // resolv.conf untouched. A resolv.conf that can't be read is backed up as empty text.
        if (!haveBackup) {
            if (!platform::Folders::ensure(options_.stateFolder, 0700)) {
                return false;
            }
            // Taken once: while it exists the live file is the tunnel's, not the original.
            if (!writeNew(backupPath(), readFile(options_.resolvConf).value_or(std::string()))) {
                return false;
            }
        }
        return writeInPlace(options_.resolvConf, renderResolvConf(identifier_, *tunnelServers));
    }
    // Without a backup nothing was replaced, so repeating a restore does no harm and reports
    // success.
    if (!haveBackup) {
        return true;
    }
    auto original = readFile(backupPath());
    if (!original || !writeInPlace(options_.resolvConf, *original)) {
        return false;
    }
    // Removed only after the live file is written, so a failed restore keeps its backup for
    // another try.
    fs::remove(backupPath(), ec);
    return !ec;
}

bool ResolverBridge::applyResolved(const std::optional<std::vector<std::string>>& tunnelServers,
                                   const std::optional<std::string>& tunnelInterface) {
    std::error_code ec;
    try {
        if (tunnelServers) {
            std::optional<std::string> interface;
            unsigned index = 0;
            // IF_NAMESIZE counts the closing null byte, so a longer name can't be a link's. An
            // index of 0 means there is no such link.
            if (tunnelInterface && tunnelInterface->size() < IF_NAMESIZE) {
                index = ::if_nametoindex(tunnelInterface->c_str());
                if (index != 0) interface = tunnelInterface;
            }
            // Without a usable tunnel link the servers go on the primary interface, and if that
            // has no index either, nothing is changed.
            if (index == 0) {
                interface = primaryInterface();
                index = interface ? ::if_nametoindex(interface->c_str()) : 0;
            }
            if (index == 0) {
                return false;
            }
            // The link's name is on record before its settings change, so if the call below fails,
            // a later revert still knows which link to visit.
            if (!platform::Folders::ensure(options_.stateFolder, 0700) ||
                // Not synced to disk: link settings end with the boot (a crash included), so the record
                // only has to outlive this boot, and a connect need not wait for the disk.
                (!fs::exists(linkStatePath(), ec) && !writeNew(linkStatePath(), *interface, false))) {
                return false;
            }
            platform::ResolvedClient(options_.busAddress).routeAllQueries(static_cast<int>(index), *tunnelServers);
            return true;
        }
        // No record means there is no link to revert, which counts as success.
        auto touched = readFile(linkStatePath());
        if (!touched) {
            return true;
        }
        // A link that is gone has nothing left to revert.
        if (unsigned index = ::if_nametoindex(touched->c_str()); index != 0) {
            platform::ResolvedClient(options_.busAddress).revertLink(static_cast<int>(index));
        }
    } catch (const platform::ResolvedError&) {
        // Returning here skips the removal below, so the record stays and a later apply can try
        // the revert again.
        return false;
    }
    fs::remove(linkStatePath(), ec);
    return !ec;
}

// Opens a second store session whose callback runs apply on the given queue, without naming a
// tunnel interface. Any earlier follower is stopped first, so at most one is active. The callback
// captures this, so the bridge must stay at its address while it follows. The watched key is set
// before the queue.
void ResolverBridge::follow(platform::QueuePtr queue) {
    stopFollowing();
    auto follower = platform::DynamicStore::create(
        identifier_ + ".ResolverBridge", [this](platform::DynamicStore&, const std::vector<std::string>&) { apply(); },
        store_->options());
    follower->setNotificationKeys({kGlobalDns}, {});
    follower->setDispatchQueue(std::move(queue));
    follower_ = std::move(follower);
}

// Does nothing when no follower is active, so follow and the destructor can call it without
// checking. The queue is taken away before the session is released.
void ResolverBridge::stopFollowing() {
    if (follower_) {
        follower_->setDispatchQueue(nullptr);
        follower_.reset();
    }
}

} // namespace dnsmanager
