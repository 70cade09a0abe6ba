#include "TunnelService.h"

#include "DnsTunnelBackend.h"
#include "ProfileCheck.h"

#include "platform/storage/AtomicFile.h"
#include "platform/tunnels/ErrorObjectJSON.h"
#include "platform/storage/Folders.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NEProviderSpares.h"
#include "platform/tunnels/SystemExtensions.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/tunnels/NEVPNStatus.h"
#include "platform/base/PlatformLog.h"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <tuple>
#include <vector>

namespace tunnelservice {

namespace {

using platform::NEVPNError;
using Json = nlohmann::json;

Json failure(NEVPNError code, const std::string& message) {
    return Json{{"error", {{"domain", platform::NEVPNErrorDomain}, {"code", static_cast<long>(code)}, {"message", message}}}};
}

void log(const std::string& text) { platform::PlatformLog::info("[TunnelService] " + text); }

// A secret as a caller may hand it: text of bounded size without NUL bytes.
std::optional<std::string> secretText(const Json& params, const char* key) {
    if (!params.contains(key) || !params[key].is_string()) return std::nullopt;
    auto text = params[key].get<std::string>();
    if (text.size() > TunnelService::maxSecretText || text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

} // namespace

TunnelService::TunnelService(Options options) : options_(std::move(options)) {
    if (!options_.backendFactory) options_.backendFactory = defaultBackendFactory();
    if (!options_.locateProvider) options_.locateProvider = platform::NEPacketTunnelBackend::defaultLocator();
}

TunnelService::~TunnelService() { stop(); }

TunnelService::BackendFactory TunnelService::defaultBackendFactory() {
    return [](const platform::NEVPNProfile& profile,
              std::optional<platform::NEIKEv2Backend::Secrets> secrets) -> std::shared_ptr<platform::NETunnelBackend> {
        if (!profile.protocolConfiguration) return nullptr;
        if (profile.protocolConfiguration->kind() == platform::NEVPNProtocol::Kind::ikev2) {
            if (!secrets) return nullptr;
            // charon leaves the gateway's DNS servers to us.
            return std::make_shared<DnsTunnelBackend>(std::make_shared<platform::NEIKEv2Backend>(std::move(*secrets)));
        }
        // Provider programs only from the installed folder, named by a checked identifier.
        return std::make_shared<platform::NEPacketTunnelBackend>();
    };
}

std::vector<std::filesystem::path> TunnelService::installedProviders() {
    constexpr std::size_t most = 4;
    std::vector<std::filesystem::path> programs;
    std::error_code error;
    const auto folder = platform::OSSystemExtensionManager::extensionsFolder();
    if (!std::filesystem::is_directory(folder, error)) return programs;
    const auto locate = platform::NEPacketTunnelBackend::defaultLocator();
    try {
        for (const auto& entry : platform::systemExtensionEntries(folder)) {
            const auto name = entry.filename().string();
            if (!platform::NEPacketTunnelBackend::isValidBundleIdentifier(name)) continue;
            if (auto program = locate(name)) programs.push_back(*program);
            if (programs.size() == most) break;
        }
    } catch (const std::filesystem::filesystem_error&) {
        // Unreadable folder: nothing is started ahead; connects start their provider themselves.
    }
    return programs;
}

void TunnelService::start() {
    if (options_.keepProvidersAhead) {
        auto& spares = platform::NEProviderSpares::shared();
        spares.enable(true);
        for (const auto& program : options_.providersAhead) spares.prepare(program);
    }
    platform::IpcListener::Options listen;
    listen.socketMode = options_.socketGroup ? 0660 : 0600;
    listen.socketGroup = options_.socketGroup;
    listener_ = platform::IpcListener::make(options_.socketPath, listen);
    std::weak_ptr<TunnelService> weak = weak_from_this();
    listener_->setAcceptHandler([weak](const platform::IpcConnectionPtr& connection) {
        auto self = weak.lock();
        return self && self->accept(connection);
    });
    listener_->resume();
    log("Listening on " + options_.socketPath.string());
}

void TunnelService::stop() {
    std::vector<std::shared_ptr<platform::NETunnelBackend>> running;
    std::vector<platform::IpcConnectionPtr> connections;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (auto& [session, tunnel] : tunnels_) {
            if (tunnel.backend) running.push_back(tunnel.backend);
        }
        for (auto& [key, link] : links_) connections.push_back(link->connection);
    }
    if (listener_) listener_->invalidate();
    for (auto& backend : running) backend->stop();
    {
        // Each tunnel's own stop is bounded (charon's and the provider's); this wait only
        // keeps the service from leaving before they report.
        std::unique_lock lock(mutex_);
        tunnelsChanged_.wait_for(lock, std::chrono::seconds(20), [this] { return tunnels_.empty(); });
        tunnels_.clear();
        ikev2Session_.reset();
        links_.clear();
    }
    for (auto& connection : connections) connection->invalidate();
    if (options_.keepProvidersAhead) platform::NEProviderSpares::shared().enable(false);  // ends the waiting ones
    platform::NEIKEv2Backend::shutdownCharon();
    // A save taken before the stop is stored before the service goes.
    writes_->sync([] {});
}

bool TunnelService::accept(const platform::IpcConnectionPtr& connection) {
    auto peer = connection->peerCredentials();
    if (!peer || (options_.callerCheck && !options_.callerCheck(*peer))) {
        log("Refused a connection from uid " + (peer ? std::to_string(peer->uid) : std::string("?")) +
            ": not allowed to use the tunnel service");
        return false;
    }
    auto link = std::make_shared<Link>();
    link->connection = connection;
    link->uid = peer->uid;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        links_[connection.get()] = link;
        // A member's program is linked: a provider primed for the next connect waits primed
        // for it, however long that takes.
        if (options_.keepProvidersAhead) platform::NEProviderSpares::shared().keepPrimed(true);
    }
    std::weak_ptr<TunnelService> weak = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    auto handler = [weak, weakLink](const std::string& method, const Json& params, platform::IpcConnection::Reply reply) {
        auto self = weak.lock();
        auto caller = weakLink.lock();
        if (self && caller) self->handle(caller, method, params, std::move(reply));
    };
    connection->setMessageHandler(handler);
    // A prepare is taken as soon as it is read: the connect it announces is on its way, and
    // its provider should not wait for the requests queued before it.
    connection->setImmediateHandler("prepareTunnel", handler);
    auto ended = [weak, weakLink] {
        auto self = weak.lock();
        auto caller = weakLink.lock();
        if (self && caller) self->linkEnded(caller);
    };
    connection->setInterruptionHandler(ended);
    connection->setInvalidationHandler(ended);
    connection->resume();
    return true;
}

void TunnelService::handle(const std::shared_ptr<Link>& link, const std::string& method, const Json& params,
                           platform::IpcConnection::Reply reply) {
    if (!reply) return;  // the service takes no one-way messages
    if (!params.is_object()) {
        reply(failure(NEVPNError::configurationInvalid, "The request is not valid."));
        return;
    }
    if (method == "loadProfiles") reply(loadProfiles(link->uid));
    else if (method == "saveProfiles") saveProfiles(link->uid, params, std::move(reply));
    else if (method == "prepareTunnel") prepareTunnel(link, params, std::move(reply));
    else if (method == "startTunnel") startTunnel(link, params, std::move(reply));
    else if (method == "stopTunnel") reply(stopTunnel(link, params));
    else {
        log("Refused an unknown request from uid " + std::to_string(link->uid));
        reply(failure(NEVPNError::configurationUnknown, "The tunnel service does not know this request."));
    }
}

std::filesystem::path TunnelService::profilesFile(uid_t uid) const {
    // Named by the kernel's uid of the caller only.
    return options_.dataFolder / "profiles" / (std::to_string(uid) + ".json");
}

Json TunnelService::loadProfiles(uid_t uid) {
    std::lock_guard lock(filesMutex_);
    // A save whose write is not over yet is what the member stored last.
    if (auto it = stored_.find(uid); it != stored_.end() && it->second.pending) return Json{{"text", it->second.text}};
    auto text = platform::AtomicFile::read(profilesFile(uid));
    return Json{{"text", text.value_or("")}};
}

void TunnelService::saveProfiles(uid_t uid, const Json& params, platform::IpcConnection::Reply reply) {
    auto checked = checkedProfiles(uid, params);
    if (!checked.profiles) {
        reply(checked.refusal);
        return;
    }
    std::string text = params["text"].get<std::string>();
    // Counted from now on: a load or start that comes next, on any of the member's links, finds
    // these profiles; the write that makes them durable goes on beside (a fsync on a busy disk
    // takes tens of milliseconds, which a connect's start would otherwise wait for behind the
    // save), and the reply waits for it.
    std::uint64_t revision = 0;
    bool stored = false;
    {
        std::lock_guard lock(filesMutex_);
        // The very profiles the file holds, with no save on its way: nothing to write, nor to
        // wait for (a program saves its profile before each connect, mostly unchanged).
        auto it = stored_.find(uid);
        stored = (it == stored_.end() || !it->second.pending) && platform::AtomicFile::read(profilesFile(uid)) == text;
        if (!stored) {
            revision = ++revisions_;
            stored_[uid] = StoredProfiles{FileState{}, checked.profiles, text, true, revision};
        }
    }
    if (stored) {
        reply(Json::object());
    } else {
        std::weak_ptr<TunnelService> weak = weak_from_this();
        writes_->async([weak, uid, text = std::move(text), revision, reply = std::move(reply)] {
            auto self = weak.lock();
            if (!self) return;
            reply(self->writeProfiles(uid, text, revision));
        });
    }
    // A member with an IKEv2 profile may connect soon: charon gets its start behind it. Not
    // under the files' lock: waiting for an earlier start ahead must not hold up other
    // members' loads and saves.
    if (checked.ikev2) {
        std::lock_guard ahead(aheadOrder_);
        platform::NEIKEv2Backend::prepareCharonAhead();
    }
    // Likewise the provider of each packet-tunnel profile that can start gets ready behind it.
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
    }
    // Ahead of any connect: what it primes stays out of sight until a connect's prepare.
    for (const auto& program : checked.providers) {
        if (!stopping) platform::NEProviderSpares::shared().primeIdle(program);
    }
}

Json TunnelService::writeProfiles(uid_t uid, const std::string& text, std::uint64_t revision) {
    const auto file = profilesFile(uid);
    const bool written = platform::Folders::ensure(options_.dataFolder, 0700) &&
                         platform::Folders::ensure(file.parent_path(), 0700) &&
                         (options_.writeProfiles ? options_.writeProfiles(file, text)
                                                 : platform::AtomicFile::write(file, text, 0600));
    {
        std::lock_guard lock(filesMutex_);
        // A later save keeps its own record; this one's ends here.
        if (auto it = stored_.find(uid); it != stored_.end() && it->second.revision == revision) {
            auto state = written ? fileState(file) : std::nullopt;
            if (state) {
                it->second.file = *state;
                it->second.pending = false;
                it->second.text.clear();
            } else {
                // Not stored: the file holds the earlier profiles, read again from it.
                stored_.erase(it);
            }
        }
    }
    if (!written) {
        log("Cannot store the profiles of uid " + std::to_string(uid));
        return failure(NEVPNError::configurationReadWriteFailed, "The VPN configuration could not be written.");
    }
    return Json::object();
}

TunnelService::CheckedProfiles TunnelService::checkedProfiles(uid_t uid, const Json& params) const {
    CheckedProfiles checked;
    auto refuse = [&checked](const std::string& why) {
        checked.refusal = failure(NEVPNError::configurationInvalid, why);
        checked.profiles.reset();
        return checked;
    };
    if (!params.contains("text") || !params["text"].is_string()) return refuse("The VPN configuration is not valid.");
    const auto& text = params["text"].get_ref<const std::string&>();
    if (text.size() > maxProfilesText) return refuse("The VPN configuration is too large.");
    auto json = std::make_shared<Json>();
    try {
        *json = Json::parse(text);
        const auto& profiles = json->at("profiles");
        if (!profiles.is_array() || profiles.size() > maxProfiles) {
            return refuse("The VPN configuration holds too many profiles.");
        }
        for (const auto& entry : profiles) {
            auto profile = platform::NEVPNProfile::fromJSON(entry);
            if (auto problem = ProfileCheck::problem(profile)) {
                log("Refused the profiles of uid " + std::to_string(uid) + ": " + *problem);
                return refuse(*problem);
            }
            checked.ikev2 = checked.ikev2 || profile.protocolConfiguration->kind() == platform::NEVPNProtocol::Kind::ikev2;
            if (auto program = startableProvider(profile)) checked.providers.insert(*program);
        }
    } catch (const std::exception&) {
        return refuse("The VPN configuration is not valid.");
    }
    checked.profiles = std::move(json);
    return checked;
}

bool TunnelService::FileState::operator==(const FileState& other) const {
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
}

std::optional<TunnelService::FileState> TunnelService::fileState(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::optional<platform::NEVPNProfile> TunnelService::storedProfile(uid_t uid, const std::string& identifier) {
    std::shared_ptr<const Json> stored;
    {
        std::lock_guard lock(filesMutex_);
        const auto file = profilesFile(uid);
        // A save whose write is not over yet counts already (the file may not even be there).
        const auto kept = stored_.find(uid);
        const auto before = kept != stored_.end() && kept->second.pending ? std::nullopt : fileState(file);
        if (kept != stored_.end() && kept->second.pending) {
            stored = kept->second.profiles;
        } else if (!before) {
            stored_.erase(uid);
            return std::nullopt;
        } else if (kept != stored_.end() && kept->second.file == *before) {
            stored = kept->second.profiles;
        } else {
            stored_.erase(uid);
            const auto text = platform::AtomicFile::read(file);
            if (!text) return std::nullopt;
            auto parsed = std::make_shared<Json>(Json::parse(*text, nullptr, false));
            // Kept only when the file did not change while it was read.
            if (!parsed->is_discarded() && fileState(file) == before) stored_[uid] = StoredProfiles{*before, parsed, {}, false, 0};
            stored = std::move(parsed);
        }
    }
    try {
        for (const auto& entry : stored->at("profiles")) {
            if (entry.value("identifier", std::string()) == identifier) return platform::NEVPNProfile::fromJSON(entry);
        }
    } catch (const std::exception&) {
        log("The stored profiles of uid " + std::to_string(uid) + " are damaged");
    }
    return std::nullopt;
}

std::optional<platform::NEVPNProfile> TunnelService::startableProfile(const Link& link, const Json& params,
                                                                    const platform::IpcConnection::Reply& reply) {
    if (!params.contains("identifier") || !params["identifier"].is_string() ||
        !ProfileCheck::isIdentifier(params["identifier"].get<std::string>())) {
        reply(failure(NEVPNError::configurationInvalid, "The profile identifier is not valid."));
        return std::nullopt;
    }
    auto profile = storedProfile(link.uid, params["identifier"].get<std::string>());
    if (!profile) {
        reply(failure(NEVPNError::configurationInvalid, "The VPN configuration is not saved."));
        return std::nullopt;
    }
    if (auto problem = ProfileCheck::problem(*profile)) {
        reply(failure(NEVPNError::configurationInvalid, *problem));
        return std::nullopt;
    }
    if (!profile->enabled) {
        reply(failure(NEVPNError::configurationDisabled, "The VPN configuration is disabled."));
        return std::nullopt;
    }
    return profile;
}

std::optional<std::filesystem::path> TunnelService::startableProvider(const platform::NEVPNProfile& profile) const {
    // Only a checked, enabled packet-tunnel profile, and only the installed program its checked
    // identifier names.
    const auto* provider = dynamic_cast<const platform::NETunnelProviderProtocol*>(profile.protocolConfiguration.get());
    if (!options_.keepProvidersAhead || !profile.enabled || !provider || !provider->providerBundleIdentifier ||
        !platform::NEPacketTunnelBackend::isValidBundleIdentifier(*provider->providerBundleIdentifier)) {
        return std::nullopt;
    }
    return options_.locateProvider(*provider->providerBundleIdentifier);
}

void TunnelService::prepareTunnel(const std::shared_ptr<Link>& link, const Json& params,
                                  platform::IpcConnection::Reply reply) {
    // Only a stored, valid and enabled packet-tunnel profile of the caller gets its provider
    // primed: what is primed is the installed program its checked identifier names.
    auto profile = startableProfile(*link, params, reply);
    if (!profile) return;
    if (profile->protocolConfiguration->kind() == platform::NEVPNProtocol::Kind::ikev2) {
        // charon started ahead gets the stored profile's root, connection and (when the
        // member's program sent it) secret loaded while the program checks the gateway; the
        // start brings the password again, and a different one replaces it. Not while any
        // IKEv2 tunnel is up or starting: charon is that tunnel's.
        auto root = secretText(params, "trustedRoot");
        auto password = secretText(params, "password");
        std::lock_guard ahead(aheadOrder_);
        bool idle = false;
        {
            std::lock_guard lock(mutex_);
            idle = !stopping_ && !link->ended && !ikev2Session_;
        }
        if (idle && (root || !params.contains("trustedRoot"))) {
            platform::NEIKEv2Backend::loadCharonAhead(*profile, root, link->uid, std::move(password));
        } else if (password) {
            password->assign(password->size(), '\0');
        }
        reply(Json::object());
        return;
    }
    const auto program = startableProvider(*profile);
    // A hint: nothing is announced, and the answer goes once the provider has been told (the
    // caller does not wait for it, the provider does).
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
    }
    if (program && !stopping) platform::NEProviderSpares::shared().prime(*program);
    reply(Json::object());
}

void TunnelService::startTunnel(const std::shared_ptr<Link>& link, const Json& params, platform::IpcConnection::Reply reply) {
    auto profile = startableProfile(*link, params, reply);
    if (!profile) return;
    const auto identifier = params["identifier"].get<std::string>();
    const bool ikev2 = profile->protocolConfiguration->kind() == platform::NEVPNProtocol::Kind::ikev2;
    std::optional<platform::NEIKEv2Backend::Secrets> secrets;
    if (ikev2) {
        auto password = secretText(params, "password");
        if (!password || password->empty()) {
            reply(failure(NEVPNError::configurationInvalid, "The IKEv2 profile has no password"));
            return;
        }
        secrets = platform::NEIKEv2Backend::Secrets{std::move(*password), secretText(params, "trustedRoot")};
        if (params.contains("trustedRoot") && !secrets->trustedRoot) {
            reply(failure(NEVPNError::configurationInvalid, "The gateways' root is not valid."));
            return;
        }
    }

    // IKEv2 starts take their turn: the tunnel one replaces is down before the next one
    // starts on the one charon, and no two can pass the check below at once.
    std::unique_lock<std::mutex> ikev2Turn;
    if (ikev2) ikev2Turn = std::unique_lock(ikev2Mutex_);

    struct Replaced {
        std::uint64_t session = 0;
        std::string identifier;
        std::shared_ptr<platform::NETunnelBackend> backend;
        std::shared_ptr<Link> link;
        bool ikev2 = false;
    };
    std::vector<Replaced> replaced;
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || link->ended) {
            reply(failure(NEVPNError::connectionFailed, "The tunnel service is stopping."));
            return;
        }
        if (ikev2 && ikev2Session_) {
            // charon carries one IKEv2 tunnel at a time: another member's stays theirs.
            if (auto t = tunnels_.find(*ikev2Session_); t != tunnels_.end() && t->second.uid != link->uid) {
                reply(failure(NEVPNError::connectionFailed, "Another user's IKEv2 connection is active on this computer."));
                return;
            }
        }
        // Every tunnel of the link counts until it has stopped, also one that a new start
        // replaced and that is still stopping: each holds a root provider process.
        std::size_t running = 0;
        for (const auto& [other, tunnel] : tunnels_) {
            if (tunnel.link.lock() == link) ++running;
        }
        for (const auto& [other, owner] : replacedStopping_) {
            if (owner.lock() == link) ++running;
        }
        if (running >= maxTunnelsPerLink) {
            reply(failure(NEVPNError::connectionFailed, "Too many tunnels are running."));
            return;
        }
        // A new start of a profile replaces its earlier tunnel, and a member's IKEv2 start
        // replaces the member's IKEv2 tunnel of any profile and program: each is forgotten
        // now (its late reports are dropped) and stopped below.
        auto replace = [&](std::uint64_t earlier) {
            auto t = tunnels_.find(earlier);
            if (t == tunnels_.end()) return;
            Replaced r{earlier, t->second.identifier, nullptr, nullptr, t->second.ikev2};
            std::weak_ptr<Link> owner = t->second.link;
            std::tie(r.backend, r.link) = forgetTunnel(earlier);
            // Its record is gone, but it counts against its link until it reports it stopped.
            if (r.backend) replacedStopping_[earlier] = owner;
            replaced.push_back(std::move(r));
        };
        if (auto it = link->sessions.find(identifier); it != link->sessions.end()) replace(it->second);
        if (ikev2 && ikev2Session_) replace(*ikev2Session_);
        // The record and, for IKEv2, the machine's one tunnel are this start's from here on.
        session = nextSession_++;
        tunnels_[session] = Tunnel{link, link->uid, identifier, nullptr, ikev2};
        link->sessions[identifier] = session;
        if (ikev2) ikev2Session_ = session;
    }
    for (auto& earlier : replaced) {
        // The program that started it hears that it ended, unless it is this start's own
        // profile on this link: that one is being started again, and its late word is dropped.
        const bool restart = earlier.link == link && earlier.identifier == identifier;
        if (!restart && earlier.link && earlier.link->connection->isValid()) {
            earlier.link->connection->send("tunnelStatus", Json{{"identifier", earlier.identifier},
                                                                {"session", earlier.session},
                                                                {"status", static_cast<int>(platform::NEVPNStatus::disconnected)}});
        }
        log(earlier.identifier + " (session " + std::to_string(earlier.session) + ") is replaced by session " +
            std::to_string(session));
        if (earlier.backend) earlier.backend->stop();
        if (earlier.ikev2) {
            // An IKEv2 stop returns once the tunnel is down, reported or not.
            std::lock_guard lock(mutex_);
            replacedStopping_.erase(earlier.session);
        }
    }
    auto abandon = [&](const Json& answer) {
        {
            std::lock_guard lock(mutex_);
            if (tunnels_.count(session)) forgetTunnel(session);
        }
        reply(answer);
    };
    auto backend = options_.backendFactory(*profile, secrets);
    if (!backend) {
        abandon(failure(NEVPNError::configurationInvalid, "The tunnel service cannot run this profile."));
        return;
    }
    // The tunnel carries this member's traffic alone: the uid the kernel gave at connect.
    backend->setOwner(link->uid);
    try {
        backend->check(*profile);
    } catch (const std::exception&) {
        abandon(Json{{"error", platform::ErrorObjectJSON::encode(platform::ErrorObject::from(std::current_exception()))}});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto t = tunnels_.find(session);
        // Meanwhile the program went away or the service began to stop: nothing starts.
        if (t == tunnels_.end() || link->ended || stopping_) {
            if (t != tunnels_.end()) forgetTunnel(session);
            reply(failure(NEVPNError::connectionFailed, "The tunnel service is stopping."));
            return;
        }
        t->second.backend = backend;
    }
    log("uid " + std::to_string(link->uid) + " starts " + identifier + " (session " + std::to_string(session) + ")");
    // The answer goes out before the tunnel reports anything, on the same link.
    reply(Json{{"session", session}});
    std::weak_ptr<TunnelService> weak = weak_from_this();
    std::weak_ptr<Link> weakLink = link;
    backend->start(*profile, [weak, weakLink, identifier, session](platform::NEVPNStatus status,
                                                                  std::optional<platform::ErrorObject> error) {
        if (auto self = weak.lock()) self->tunnelReport(weakLink, identifier, session, status, std::move(error));
    });
    // A program that went away while its tunnel started has had its tunnels stopped already,
    // perhaps before this one began (its record may be gone with them): it is stopped again
    // now that it has.
    bool orphaned = false;
    {
        std::lock_guard lock(mutex_);
        orphaned = link->ended || stopping_;
    }
    if (orphaned) {
        backend->stop();
        std::lock_guard lock(mutex_);
        if (ikev2 && tunnels_.count(session)) forgetTunnel(session);
    }
}

Json TunnelService::stopTunnel(const std::shared_ptr<Link>& link, const Json& params) {
    if (!params.contains("identifier") || !params["identifier"].is_string()) {
        return failure(NEVPNError::configurationInvalid, "The profile identifier is not valid.");
    }
    const auto identifier = params["identifier"].get<std::string>();
    auto find = [&]() -> std::pair<std::uint64_t, const Tunnel*> {
        auto it = link->sessions.find(identifier);
        if (it == link->sessions.end()) return {0, nullptr};
        auto t = tunnels_.find(it->second);
        return t == tunnels_.end() ? std::pair<std::uint64_t, const Tunnel*>{0, nullptr} : std::pair{it->second, &t->second};
    };
    bool ikev2 = false;
    {
        std::lock_guard lock(mutex_);
        if (auto [session, tunnel] = find(); tunnel) ikev2 = tunnel->ikev2;
    }
    // An IKEv2 stop takes its turn with the IKEv2 starts: it acts on the tunnel it found.
    std::unique_lock<std::mutex> ikev2Turn;
    if (ikev2) ikev2Turn = std::unique_lock(ikev2Mutex_);
    std::shared_ptr<platform::NETunnelBackend> backend;
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        auto [found, tunnel] = find();
        if (tunnel) {
            backend = tunnel->backend;
            session = found;
            ikev2 = tunnel->ikev2;
        }
    }
    // Stopping what is not running is no error: the member's view is already "down".
    if (backend) backend->stop();
    if (backend && ikev2) {
        // Down once its stop returns, reported or not.
        std::lock_guard lock(mutex_);
        if (tunnels_.count(session)) forgetTunnel(session);
    }
    return Json::object();
}

void TunnelService::linkEnded(const std::shared_ptr<Link>& link) {
    struct Running {
        std::uint64_t session = 0;
        std::shared_ptr<platform::NETunnelBackend> backend;
        bool ikev2 = false;
    };
    std::vector<Running> running;
    bool nobody = false;
    {
        std::lock_guard lock(mutex_);
        link->ended = true;
        links_.erase(link->connection.get());
        nobody = links_.empty();
        // Under the lock, so that a link made meanwhile finds them kept again: no program is
        // left to connect, and the primed providers go with what they prepared.
        if (nobody && options_.keepProvidersAhead) platform::NEProviderSpares::shared().keepPrimed(false);
        // Every tunnel this link started, by the records themselves: whatever came between
        // (replaced profiles, a start still on its way), none outlives its program.
        for (const auto& [session, tunnel] : tunnels_) {
            if (tunnel.backend && tunnel.link.lock() == link) running.push_back({session, tunnel.backend, tunnel.ikev2});
        }
    }
    // No program is left to connect: no charon waits for one, neither the one started ahead
    // nor one after the tunnels stopped below. Unless a program has linked since: whatever it
    // asked for ahead stays.
    if (nobody) {
        std::lock_guard ahead(aheadOrder_);
        bool linked = false;
        {
            std::lock_guard lock(mutex_);
            linked = !links_.empty();
        }
        if (!linked) platform::NEIKEv2Backend::endCharonAhead();
    }
    if (!running.empty()) log("uid " + std::to_string(link->uid) + " went away; stopping its tunnels");
    for (auto& tunnel : running) {
        if (!tunnel.ikev2) {
            tunnel.backend->stop();
            continue;
        }
        // In turn with the IKEv2 starts, and only while the tunnel is still this one (a start
        // of the member's other program may have replaced it meanwhile). The stop returns once
        // the tunnel is down, reported or not: its record goes, so that it never holds the
        // machine's IKEv2 tunnel for a program that is gone.
        std::lock_guard turn(ikev2Mutex_);
        {
            std::lock_guard lock(mutex_);
            if (!tunnels_.count(tunnel.session)) continue;
        }
        tunnel.backend->stop();
        std::lock_guard lock(mutex_);
        if (tunnels_.count(tunnel.session)) forgetTunnel(tunnel.session);
    }
}

std::pair<std::shared_ptr<platform::NETunnelBackend>, std::shared_ptr<TunnelService::Link>>
TunnelService::forgetTunnel(std::uint64_t session) {
    auto it = tunnels_.find(session);
    if (it == tunnels_.end()) return {};
    auto backend = std::move(it->second.backend);
    auto link = it->second.link.lock();
    if (link) {
        if (auto s = link->sessions.find(it->second.identifier); s != link->sessions.end() && s->second == session) {
            link->sessions.erase(s);
        }
    }
    if (ikev2Session_ == session) ikev2Session_.reset();
    tunnels_.erase(it);
    tunnelsChanged_.notify_all();
    return {std::move(backend), std::move(link)};
}

void TunnelService::tunnelReport(const std::weak_ptr<Link>& weak, const std::string& identifier, std::uint64_t session,
                                 platform::NEVPNStatus status, std::optional<platform::ErrorObject> error) {
    Json event{{"identifier", identifier}, {"session", session}, {"status", static_cast<int>(status)}};
    if (error) event["error"] = platform::ErrorObjectJSON::encode(*error);
    std::shared_ptr<platform::NETunnelBackend> keep;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = tunnels_.find(session);
        if (it == tunnels_.end()) {
            if (status == platform::NEVPNStatus::disconnected) replacedStopping_.erase(session);
            return;
        }
        if (status == platform::NEVPNStatus::connected) {
            if (auto address = it->second.backend->virtualAddress()) event["virtualAddress"] = *address;
        }
        if (status == platform::NEVPNStatus::disconnected) keep = forgetTunnel(session).first;
    }
    // The member hears first; the line is written after.
    if (auto link = weak.lock(); link && link->connection->isValid()) link->connection->send("tunnelStatus", event);
    log(identifier + " (session " + std::to_string(session) + "): " + platform::describe(status) +
        (error ? " — " + error->localizedDescription : std::string()));
}

} // namespace tunnelservice
