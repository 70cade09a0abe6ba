/*
 * Holds the VPN profiles in memory and carries changes to a JSON file or, when there is one, to a
 * tunnel service. A save or remove changes memory under mutex_ at once, tells the profile's
 * connection and then persists. If persisting fails, settle runs the change's undo, unless a newer
 * change to that profile has been made. Completions run in order on their own serial queue. Queued
 * work takes shared ownership of the store, so it must be created through its factory methods.
 */
#include "platform/tunnels/NEVPNPreferences.h"

#include "platform/storage/AtomicFile.h"
#include "platform/system/Bundle.h"
#include "platform/storage/Folders.h"
#include "platform/tunnels/GatewayAddress.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NEServiceBackend.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NETunnelServiceError.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/base/PlatformLog.h"

#include <algorithm>
#include <filesystem>

namespace platform {

namespace {
std::mutex standardMutex;
// Callers hold standardMutex for as long as they use the returned reference.
std::shared_ptr<NEVPNPreferences>& standardSlot() {
    static std::shared_ptr<NEVPNPreferences> slot;
    return slot;
}
} // namespace

std::shared_ptr<NEVPNPreferences> NEVPNPreferences::make(std::filesystem::path file) {
    auto preferences = std::shared_ptr<NEVPNPreferences>(new NEVPNPreferences(std::move(file)));
    preferences->readFile();
    return preferences;
}

// No file is used: the path stays empty and persist takes the service route. The default backend
// factory is replaced, so a profile with a protocol, of whatever kind, is run through the service.
std::shared_ptr<NEVPNPreferences> NEVPNPreferences::makeForService(std::shared_ptr<NETunnelServiceClient> service) {
    auto preferences = std::shared_ptr<NEVPNPreferences>(new NEVPNPreferences({}));
    preferences->service_ = service;
    preferences->backendFactory_ = [service](const NEVPNProfile& profile) -> std::shared_ptr<NETunnelBackend> {
        if (!profile.protocolConfiguration) return nullptr;
        return std::make_shared<NEServiceBackend>(service);
    };
    // A first try, which blocks for the reply. If it fails, the store starts empty and the next
    // load, save or remove asks again.
    preferences->loadFromServiceIfNeeded();
    return preferences;
}

void NEVPNPreferences::useTunnelService() {
    setStandard(makeForService(NETunnelServiceClient::make(NETunnelServiceClient::defaultSocketPath())));
}

// The request is made without mutex_, so two threads may both ask. The flag is tested again
// afterwards, and the later reply is dropped so that it cannot overwrite changes made since the
// first. A failed request leaves the flag unset, which allows another try.
void NEVPNPreferences::loadFromServiceIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (!service_ || loadedFromService_) return;
    }
    auto reply = service_->request("loadProfiles", nlohmann::json::object());
    if (!reply || !reply->contains("text") || !(*reply)["text"].is_string()) {
        PlatformLog::error("[NEVPNPreferences] The VPN profiles could not be read from the tunnel service");
        return;
    }
    const auto text = (*reply)["text"].get<std::string>();
    std::lock_guard lock(mutex_);
    if (loadedFromService_) return;
    // Set before the text is looked at: an empty or damaged copy also counts as loaded and is not
    // asked for again.
    loadedFromService_ = true;
    if (text.empty()) return;
    if (!takeText(text)) {
        PlatformLog::error("[NEVPNPreferences] The tunnel service's copy of the VPN profiles is damaged; starting empty");
    }
}

// Builds the new set aside and swaps it in at the end, so a text that fails to parse leaves the
// present profiles alone. Empty text is not valid JSON and gives false. The caller holds mutex_,
// or is still setting up the store.
bool NEVPNPreferences::takeText(const std::string& text) {
    try {
        std::map<std::string, NEVPNProfile> profiles;
        std::vector<std::string> order;
        auto json = nlohmann::json::parse(text);
        for (const auto& entry : json.at("profiles")) {
            auto profile = NEVPNProfile::fromJSON(entry);
            // A repeated identifier keeps its first place and its last content: A1, B, A2 gives
            // the order A, B with A2's values.
            if (profiles.count(profile.identifier) == 0) order.push_back(profile.identifier);
            profiles[profile.identifier] = std::move(profile);
        }
        profiles_ = std::move(profiles);
        order_ = std::move(order);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::filesystem::path NEVPNPreferences::defaultFile() {
    return Folders::applicationSupport() / Bundle::main().identifier().value_or("velmora") / "VPNPreferences.json";
}

std::shared_ptr<NEVPNPreferences> NEVPNPreferences::standard() {
    std::lock_guard lock(standardMutex);
    auto& slot = standardSlot();
    // Made on first use, or again after setStandard was given null.
    if (!slot) {
        slot = make(defaultFile());
    }
    return slot;
}

void NEVPNPreferences::setStandard(std::shared_ptr<NEVPNPreferences> preferences) {
    std::lock_guard lock(standardMutex);
    standardSlot() = std::move(preferences);
}

// Two queues, so that a slow completion does not hold up writes and a slow write does not hold up
// answers to loads.
NEVPNPreferences::NEVPNPreferences(std::filesystem::path file)
    : file_(std::move(file)),
      completionQueue_(DispatchQueue::makeSerial("NEVPNPreferences.completions")),
      writeQueue_(DispatchQueue::makeSerial("NEVPNPreferences.writes")),
      backendFactory_(defaultBackendFactory()) {}

NEVPNPreferences::~NEVPNPreferences() = default;

NEVPNPreferences::BackendFactory NEVPNPreferences::defaultBackendFactory() {
    // A null result makes startVPNTunnel throw configurationInvalid. Whatever is not IKEv2 goes to
    // the packet tunnel backend.
    return [](const NEVPNProfile& profile) -> std::shared_ptr<NETunnelBackend> {
        if (!profile.protocolConfiguration) return nullptr;
        if (profile.protocolConfiguration->kind() == NEVPNProtocol::Kind::ikev2) {
            return std::make_shared<NEIKEv2Backend>();
        }
        return std::make_shared<NEPacketTunnelBackend>();
    };
}

void NEVPNPreferences::readFile() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        return;
    }
    // Taken before the read and compared after it. If they differ, stored_ stays empty and the
    // next write is not skipped.
    auto state = fileState();
    auto text = AtomicFile::read(file_);
    // A file that cannot be read counts as empty text, so it takes the damaged branch as well.
    if (takeText(text.value_or(""))) {
        // Only a file that did not change while it was read counts as known.
        if (text && state && state == fileState()) {
            stored_ = std::move(text);
            storedState_ = state;
        }
    } else {
        profiles_.clear();
        order_.clear();
        // Moved away so that the next write does not replace the damaged content. An error from
        // the rename is ignored.
        auto aside = file_;
        aside += ".damaged";
        std::filesystem::rename(file_, aside, ec);
        PlatformLog::error("[NEVPNPreferences] The VPN preferences file was damaged and has been set aside");
    }
}

// The write queue is serial, so this empty block runs once the writes queued before it are done.
// Calling it from that queue would deadlock. Completions may still be pending, and so may replies
// from the service.
void NEVPNPreferences::waitForWrites() {
    writeQueue_->sync([] {});
}

// Runs on the write queue. That is why stored_ and storedState_ need no lock: after readFile has
// set them up, they are used here alone.
std::exception_ptr NEVPNPreferences::writeFile() {
    const auto failed = [] {
        return std::make_exception_ptr(
            NEVPNException(NEVPNError::configurationReadWriteFailed, "The VPN configuration could not be written."));
    };
    if (!Folders::ensure(file_.parent_path(), 0700)) {
        return failed();
    }
    // The profiles as they are now: a later change is written by this write or the next.
    std::string text = profilesText();
    // A connect saves its profile each time, often unchanged: the file then already holds
    // this text durably, and writing (and syncing) it again would only delay the caller.
    if (stored_ && *stored_ == text && storedState_ && storedState_ == fileState()) return nullptr;
    // Forgotten before writing: if the write fails, what the file holds is unknown, and the next
    // call must not skip its write.
    stored_.reset();
    storedState_.reset();
    if (!AtomicFile::write(file_, text, 0600)) return failed();
    storedState_ = fileState();
    // Without a file state there is nothing to compare with later, so the text is not remembered
    // and the next call writes again.
    if (storedState_) stored_ = std::move(text);
    return nullptr;
}

// On the file route this returns true before anything is written, and a failure is reported
// through the completion. The service route can return false when the failure is known at once.
bool NEVPNPreferences::persist(const std::string& identifier, uint64_t revision, std::function<void()> undo,
                               ErrorCompletion completion) {
    if (service_) return sendToService(identifier, revision, std::move(undo), std::move(completion));
    // The undo holds a plain this pointer; self keeps the store alive until it has run.
    writeQueue_->async([self = shared_from_this(), identifier, revision, undo = std::move(undo),
                        completion = std::move(completion)]() mutable {
        self->settle(identifier, revision, undo, std::move(completion), self->writeFile());
    });
    return true;
}

bool NEVPNPreferences::sendToService(const std::string& identifier, uint64_t revision, std::function<void()> undo,
                                     ErrorCompletion completion) {
    // Sent from the saving thread, not the write queue: a start asked for once the save has
    // returned then goes behind it on the link, and the service, which counts a save as soon
    // as it has checked it, starts what was just saved. The reply waits for its write.
    struct Sending {
        std::mutex mutex;
        bool returned = false;
        // Empty in two ways: no value means no outcome yet, while a null pointer inside means that
        // the save succeeded.
        std::optional<std::exception_ptr> atOnce;  // the outcome, when it came before the send returned
    };
    auto sending = std::make_shared<Sending>();
    auto self = shared_from_this();
    // Whoever takes sending->mutex first decides the route. An outcome that comes before the send
    // has returned is parked for the caller to settle; a later one is settled on the write queue.
    // Either way settle runs once.
    auto settled = [self, identifier, revision, undo, completion, sending](std::exception_ptr error) {
        {
            std::lock_guard lock(sending->mutex);
            if (!sending->returned) {
                sending->atOnce = error;
                return;
            }
        }
        // Off the link's queue: taking a failed save back may stop a tunnel over the link.
        self->writeQueue_->async([self, identifier, revision, undo, completion, error] {
            self->settle(identifier, revision, undo, completion, error);
        });
    };
    // The message carries the whole list of profiles, not just the changed one.
    service_->requestAsync("saveProfiles", nlohmann::json{{"text", profilesText()}},
                           [settled](std::optional<nlohmann::json> reply) {
                               if (!reply) {
                                   settled(std::make_exception_ptr(NETunnelServiceException(
                                       NETunnelServiceError::unreachable, "The tunnel service cannot be reached.")));
                               } else if (reply->contains("error")) {
                                   settled(std::make_exception_ptr(
                                       NEVPNException(NEVPNError::configurationReadWriteFailed,
                                                      "The VPN configuration could not be written.")));
                               } else {
                                   settled(nullptr);
                               }
                           });
    std::optional<std::exception_ptr> atOnce;
    {
        std::lock_guard lock(sending->mutex);
        sending->returned = true;
        atOnce = sending->atOnce;
    }
    // With no outcome yet the save counts as under way, and a later failure reaches the completion
    // alone.
    if (!atOnce) return true;
    // Without a link to the service the save never left: it is taken back before the caller
    // goes on, so that nothing starts behind a save that cannot be stored.
    settle(identifier, revision, undo, completion, *atOnce);
    return !*atOnce;
}

// Ends a change in a fixed order: take it back if it failed, tell the connection, then answer, so
// the completion already sees the restored profiles. The connection is told without mutex_ held,
// because it takes its own locks and posts notifications whose observers may call the store.
void NEVPNPreferences::settle(const std::string& identifier, uint64_t revision, const std::function<void()>& undo,
                              ErrorCompletion completion, std::exception_ptr error) {
    if (error) {
        std::shared_ptr<NEVPNConnection> connection;
        bool present = false;
        {
            std::lock_guard lock(mutex_);
            // Only a change nothing has replaced since is taken back.
            if (revisions_[identifier] == revision) {
                // Example: saves 3 and 4 change the same profile and 3 fails. The counter says 4,
                // so nothing is undone, as that would wipe out the newer values. If 4 fails, its
                // undo runs and the counter becomes 5.
                undo();
                ++revisions_[identifier];
                // False after the failed first save of a profile, which makes its connection
                // invalid. True after a failed remove, which makes the connection startable again.
                present = profiles_.count(identifier) != 0;
                if (auto it = connections_.find(identifier); it != connections_.end()) {
                    connection = it->second.lock();
                }
            }
        }
        // A profile that goes with the write says why, for whoever was about to start it.
        if (connection) connection->profileSaved(present, ErrorObject::from(error));
    }
    answer([completion = std::move(completion), error] {
        if (completion) completion(error);
    });
}

// Writes in the order of order_, since the map would sort by identifier. order_ and profiles_ must
// hold the same identifiers; at() throws if one is missing.
std::string NEVPNPreferences::profilesText() const {
    std::lock_guard lock(mutex_);
    nlohmann::json profiles = nlohmann::json::array();
    for (const auto& id : order_) {
        profiles.push_back(profiles_.at(id).toJSON());
    }
    return nlohmann::json{{"profiles", std::move(profiles)}}.dump(2);
}

// A file replaced by a rename usually shows a new inode, and one edited in place a new size or
// modification time, so either counts as changed.
bool NEVPNPreferences::FileState::operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

// Empty when the file is missing or cannot be examined. Two empty results compare equal, so
// callers first test that there is a value.
std::optional<NEVPNPreferences::FileState> NEVPNPreferences::fileState() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return std::nullopt;
    return FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// Takes the oldest error queued for this operation and removes it; null means the operation goes
// ahead. Needs mutex_ held.
std::exception_ptr NEVPNPreferences::takeFault(Operation operation) {
    auto it = faults_.find(operation);
    if (it == faults_.end() || it->second.empty()) {
        return nullptr;
    }
    auto error = it->second.front();
    it->second.erase(it->second.begin());
    return error;
}

// The block runs without mutex_, so a completion may call the store again. The count goes up after
// the block, so it covers answers that have been delivered.
void NEVPNPreferences::answer(std::function<void()> block) {
    completionQueue_->async([self = shared_from_this(), block = std::move(block)] {
        block();
        std::lock_guard lock(self->mutex_);
        ++self->operationCount_;
    });
}

size_t NEVPNPreferences::operationCount() const {
    std::lock_guard lock(mutex_);
    return operationCount_;
}

// Errors queue up per operation: two calls for save make the next two saves fail, and loads are
// not affected.
void NEVPNPreferences::failNext(Operation operation, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    faults_[operation].push_back(std::move(error));
}

// Answers from memory, so changes whose write is still pending are included. No type means
// profiles of both kinds, and a failure comes with an empty list.
void NEVPNPreferences::loadAll(std::optional<NEVPNProfile::Type> type,
                               std::function<void(std::vector<NEVPNProfile>, std::exception_ptr)> completion) {
    loadFromServiceIfNeeded();
    std::vector<NEVPNProfile> result;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = takeFault(Operation::load);
        if (!error) {
            for (const auto& id : order_) {
                const auto& profile = profiles_.at(id);
                if (!type || profile.type == *type) result.push_back(profile.deepCopy());
            }
        }
    }
    answer([completion = std::move(completion), result = std::move(result), error]() mutable {
        if (completion) completion(std::move(result), error);
    });
}

// An unknown identifier gives no profile and no error, which loadFromPreferences takes as nothing
// to assign.
void NEVPNPreferences::load(const std::string& identifier,
                            std::function<void(std::optional<NEVPNProfile>, std::exception_ptr)> completion) {
    loadFromServiceIfNeeded();
    std::optional<NEVPNProfile> result;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = takeFault(Operation::load);
        if (!error) {
            auto it = profiles_.find(identifier);
            if (it != profiles_.end()) result = it->second.deepCopy();
        }
    }
    answer([completion = std::move(completion), result = std::move(result), error]() mutable {
        if (completion) completion(std::move(result), error);
    });
}

// Returns false when the profile is refused or when the service route fails at once; the
// completion is called in both cases. True means accepted in memory, not yet stored.
bool NEVPNPreferences::save(const NEVPNProfile& profile, ErrorCompletion completion) {
    loadFromServiceIfNeeded();
    std::exception_ptr error;
    std::shared_ptr<NEVPNConnection> connection;
    std::function<void()> undo;
    uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        error = takeFault(Operation::save);
        if (!error) {
            // The cast of a null pointer gives null, so this line may come before the test for a
            // missing protocol.
            const auto* provider = dynamic_cast<const NETunnelProviderProtocol*>(profile.protocolConfiguration.get());
            if (!profile.protocolConfiguration) {
                error = std::make_exception_ptr(
                    NEVPNException(NEVPNError::configurationInvalid, "The VPN configuration has no protocol."));
            } else if (provider && !provider->providerBundleIdentifier) {
                error = std::make_exception_ptr(NEVPNException(
                    NEVPNError::configurationInvalid, "The VPN configuration names no tunnel provider."));
            } else if (profile.protocolConfiguration->kind() == NEVPNProtocol::Kind::ikev2 &&
                       profile.protocolConfiguration->serverAddress.value_or("").empty()) {
                // A missing and an empty address both end here, which is why the next condition
                // may dereference serverAddress.
                error = std::make_exception_ptr(
                    NEVPNException(NEVPNError::configurationInvalid, "The VPN configuration has no server."));
            } else if (profile.protocolConfiguration->kind() == NEVPNProtocol::Kind::ikev2 &&
                       !GatewayAddress::namesOneGateway(*profile.protocolConfiguration->serverAddress)) {
                // charon would read a range, a subnet or an unspecified address as "any gateway".
                error = std::make_exception_ptr(NEVPNException(
                    NEVPNError::configurationInvalid, "The VPN configuration's server must name one gateway."));
            }
        }
        if (!error) {
            const auto& identifier = profile.identifier;
            const bool isNew = profiles_.count(identifier) == 0;
            // Kept for the undo. No value means that the profile is new and has to be erased
            // again, not restored.
            auto previous = isNew ? std::optional<NEVPNProfile>() : std::optional(profiles_.at(identifier));
            profiles_[identifier] = profile.deepCopy();
            if (isNew) order_.push_back(identifier);
            revision = ++revisions_[identifier];
            // Run by settle with mutex_ held. It moves the earlier profile out, so it can be used
            // once. An updated profile never left its place in order_, so its position needs no
            // repair.
            undo = [this, identifier, previous = std::move(previous)]() mutable {
                if (previous) {
                    profiles_[identifier] = std::move(*previous);
                } else {
                    profiles_.erase(identifier);
                    std::erase(order_, identifier);
                }
            };
            if (auto it = connections_.find(identifier); it != connections_.end()) {
                connection = it->second.lock();
            }
        }
    }
    if (error) {
        // A refusal is also answered on the completion queue, so the completion does not run
        // inside the caller's own call.
        answer([completion = std::move(completion), error] {
            if (completion) completion(error);
        });
        return false;
    }
    // Must come before persist. The service route may fail at once and report the profile as gone;
    // telling the connection afterwards would leave a profile that was taken back looking
    // startable.
    if (connection) connection->profileSaved(true);
    return persist(profile.identifier, revision, std::move(undo), std::move(completion));
}

// Removing an identifier that is not saved is an error, and the connection is then left alone.
void NEVPNPreferences::remove(const std::string& identifier, ErrorCompletion completion) {
    loadFromServiceIfNeeded();
    std::exception_ptr error;
    std::shared_ptr<NEVPNConnection> connection;
    std::function<void()> undo;
    uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        error = takeFault(Operation::remove);
        if (!error) {
            auto it = profiles_.find(identifier);
            if (it == profiles_.end()) {
                error = std::make_exception_ptr(
                    NEVPNException(NEVPNError::configurationReadWriteFailed, "The VPN configuration is not saved."));
            } else {
                auto saved = std::move(it->second);
                profiles_.erase(it);
                auto pos = std::find(order_.begin(), order_.end(), identifier);
                // Remembered so that the undo can put the profile back in its place in the list.
                const auto index = pos - order_.begin();
                order_.erase(pos);
                revision = ++revisions_[identifier];
                undo = [this, identifier, index, saved = std::move(saved)]() mutable {
                    profiles_[identifier] = std::move(saved);
                    // The list may have shrunk since. From a, b, c, b is removed at index 1; if a
                    // and c go too, the size is 0 and b goes in at min(1, 0) = 0, not past the
                    // end.
                    order_.insert(order_.begin() + std::min<std::ptrdiff_t>(index, std::ssize(order_)), identifier);
                };
                if (auto c = connections_.find(identifier); c != connections_.end()) {
                    connection = c->second.lock();
                }
            }
        }
    }
    if (error) {
        answer([completion = std::move(completion), error] {
            if (completion) completion(error);
        });
        return;
    }
    // A running tunnel is stopped before the removal is stored. If storing fails, the profile
    // comes back and the connection becomes disconnected; the tunnel is not started again.
    if (connection) connection->profileSaved(false);
    (void)persist(identifier, revision, std::move(undo), std::move(completion));
}

// Gives what was last accepted in memory, which may be ahead of the file or the service.
std::optional<NEVPNProfile> NEVPNPreferences::savedProfile(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = profiles_.find(identifier);
    if (it == profiles_.end()) return std::nullopt;
    return it->second.deepCopy();
}

// The entries are weak, so the store does not keep connections alive, and a dead one is replaced.
// Look-up and creation share one hold of mutex_; otherwise two callers could get different
// connections for one profile.
std::shared_ptr<NEVPNConnection> NEVPNPreferences::connection(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(identifier); it != connections_.end()) {
        if (auto live = it->second.lock()) return live;
    }
    auto connection = std::make_shared<NEVPNConnection>(weak_from_this(), identifier, profiles_.count(identifier) != 0);
    connections_[identifier] = connection;
    return connection;
}

// Does nothing for a store that works from a file. The profile is copied under mutex_, and the
// root and password are fetched after it is released, so that a slow look-up does not block the
// store.
void NEVPNPreferences::prepareStart(const std::string& identifier) {
    std::shared_ptr<NETunnelServiceClient> service;
    bool ikev2 = false;
    std::optional<NEVPNProfile> stored;
    {
        std::lock_guard lock(mutex_);
        service = service_;
        if (auto it = profiles_.find(identifier); it != profiles_.end() && it->second.protocolConfiguration) {
            ikev2 = it->second.protocolConfiguration->kind() == NEVPNProtocol::Kind::ikev2;
            if (ikev2 && service) stored = it->second.deepCopy();
        }
    }
    if (!service) return;
    // Sent before the save that follows, on the same link: the service reads the stored
    // profile as it was, to find its provider program or to load its IKEv2 connection ahead,
    // with the gateways' root and the password the start will bring (the stored profile's,
    // from the member's keychain), so that the start finds them in charon.
    nlohmann::json params{{"identifier", identifier}};
    if (ikev2) {
        if (auto root = NEIKEv2Backend::trustedRoot()) params["trustedRoot"] = std::string(root->begin(), root->end());
        if (stored) {
            try {
                params["password"] = NEIKEv2Backend::passwordFor(*stored);
            } catch (const NEVPNException&) {
                // None to send: the start says what is wrong.
            }
        }
    }
    // The reply is ignored, so a failed preparation is not reported to the caller.
    service->requestAsync("prepareTunnel", std::move(params), [](auto) {});
}

// Counts for later starts; a tunnel already running keeps its backend. With an empty factory,
// startVPNTunnel throws configurationInvalid.
void NEVPNPreferences::setBackendFactory(BackendFactory factory) {
    std::lock_guard lock(mutex_);
    backendFactory_ = std::move(factory);
}

// Returned by value so that the caller can run the factory without mutex_ held.
NEVPNPreferences::BackendFactory NEVPNPreferences::backendFactory() const {
    std::lock_guard lock(mutex_);
    return backendFactory_;
}

} // namespace platform
