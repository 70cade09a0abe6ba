#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NETunnelBackend.h"
#include "platform/tunnels/NEVPNProfile.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

class NEVPNConnection;
class NETunnelServiceClient;

// The system's VPN preferences: the saved profiles of this user, kept in one JSON file
// readable only by its owner (it may hold tunnel keys; its contents are never logged).
// load, save and remove answer on a private thread of the store, never on the caller's
// queue, so a caller may block its own queue until the answer arrives.
class NEVPNPreferences : public std::enable_shared_from_this<NEVPNPreferences> {
public:
    enum class Operation { load, save, remove };
    using BackendFactory = std::function<std::shared_ptr<NETunnelBackend>(const NEVPNProfile&)>;
    using ErrorCompletion = std::function<void(std::exception_ptr)>;

    static std::shared_ptr<NEVPNPreferences> make(std::filesystem::path file);
    // The member's profiles as the tunnel service keeps them: read from it now (at most the
    // service's reply wait; again on the next use when it could not be reached), each change
    // written to it, and every profile started and stopped by it (NEServiceBackend).
    static std::shared_ptr<NEVPNPreferences> makeForService(std::shared_ptr<NETunnelServiceClient> service);
    // The program's wiring: the standard store from now on is the tunnel service's, at its
    // default socket. Call before the first VPN manager is made.
    static void useTunnelService();
    // The store of this user ("VPNPreferences.json" in the application-support folder of
    // the main bundle's identifier), unless replaced.
    static std::shared_ptr<NEVPNPreferences> standard();
    static void setStandard(std::shared_ptr<NEVPNPreferences> preferences);
    static std::filesystem::path defaultFile();

    ~NEVPNPreferences();
    NEVPNPreferences(const NEVPNPreferences&) = delete;
    NEVPNPreferences& operator=(const NEVPNPreferences&) = delete;

    void loadAll(std::optional<NEVPNProfile::Type> type,
                 std::function<void(std::vector<NEVPNProfile>, std::exception_ptr)> completion);
    void load(const std::string& identifier,
              std::function<void(std::optional<NEVPNProfile>, std::exception_ptr)> completion);
    // Refuses (NEVPNError::configurationInvalid) a profile without a protocol, a provider
    // profile without a provider bundle identifier, an IKEv2 profile without a server.
    // True when the profile is the saved one from now on (savedProfile(), connections):
    // the file is written after the call returns, on a thread of the store, and the
    // completion comes once it is stored; a write that fails puts the previous profile back
    // (unless a later save or remove replaced it meanwhile) and answers with the error
    // (NETunnelServiceError::unreachable for a service store whose service is gone).
    bool save(const NEVPNProfile& profile, ErrorCompletion completion);
    // As save: gone at once, the completion once the file is written.
    void remove(const std::string& identifier, ErrorCompletion completion);

    // File stores: returns once every save and remove asked for so far is written (or has
    // failed).
    void waitForWrites();

    // The saved profile now, read on the caller's thread (for connections).
    std::optional<NEVPNProfile> savedProfile(const std::string& identifier) const;
    // The one connection of a profile identifier, created on first use.
    std::shared_ptr<NEVPNConnection> connection(const std::string& identifier);
    // A start of the profile follows shortly: the tunnel service gets its provider ready
    // ("prepareTunnel", not waited for). Without the service nothing happens.
    void prepareStart(const std::string& identifier);

    void setBackendFactory(BackendFactory factory);
    BackendFactory backendFactory() const;
    // The standard backends: IKEv2 profiles -> NEIKEv2Backend, provider profiles -> NEPacketTunnelBackend.
    static BackendFactory defaultBackendFactory();

    // Makes the next operation of that kind answer with the error (tests of callers).
    void failNext(Operation operation, std::exception_ptr error);
    // How many load, save and remove calls have been answered.
    size_t operationCount() const;

    const std::filesystem::path& file() const { return file_; }

private:
    explicit NEVPNPreferences(std::filesystem::path file);
    void readFile();
    // The profiles from a stored text; false (nothing changed) when it is not one.
    bool takeText(const std::string& text);
    // Service stores: reads the profiles when they have not been read yet.
    void loadFromServiceIfNeeded();
    // File stores: writes the profiles as they are now, durably; a text the file already
    // holds (as this store last wrote or read it, and unchanged on disk since) is not written
    // again. Only on the write queue. The error when it could not: configurationReadWriteFailed.
    std::exception_ptr writeFile();
    // Stores the change of that revision of a profile (the file's write on the write queue,
    // or the service's save sent at once), then answers. False when it failed before the
    // caller could go on (no link to the service), the change already taken back.
    bool persist(const std::string& identifier, uint64_t revision, std::function<void()> undo,
                 ErrorCompletion completion);
    // Service stores: sends the profiles as they are now; NETunnelServiceError::unreachable
    // when the service could not be reached, configurationReadWriteFailed when it refused.
    bool sendToService(const std::string& identifier, uint64_t revision, std::function<void()> undo,
                       ErrorCompletion completion);
    // The end of a store: a failed one runs undo (under mutex_) when nothing changed the
    // profile since; then the completion gets the error.
    void settle(const std::string& identifier, uint64_t revision, const std::function<void()>& undo,
                ErrorCompletion completion, std::exception_ptr error);
    // The stored form of every profile, in order.
    std::string profilesText() const;
    // The file's identity and state when it held `stored_` (as this store left it).
    struct FileState {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const FileState& other) const;
    };
    std::optional<FileState> fileState() const;
    std::exception_ptr takeFault(Operation operation);
    void answer(std::function<void()> block);

    std::filesystem::path file_;
    QueuePtr completionQueue_;
    QueuePtr writeQueue_;  // file writes and the ends of stores, in order, off the callers' threads and the lock
    mutable std::mutex mutex_;
    std::map<std::string, NEVPNProfile> profiles_;
    std::vector<std::string> order_;
    std::map<std::string, std::weak_ptr<NEVPNConnection>> connections_;
    std::map<Operation, std::vector<std::exception_ptr>> faults_;
    BackendFactory backendFactory_;
    size_t operationCount_ = 0;
    std::map<std::string, uint64_t> revisions_;  // changes of each profile identifier
    // What the file holds, as far as this store knows (the write queue's, and readFile's);
    // file stores only.
    std::optional<std::string> stored_;
    std::optional<FileState> storedState_;
    std::shared_ptr<NETunnelServiceClient> service_;
    bool loadedFromService_ = false;
};

} // namespace platform
