#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcListener.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/tunnels/NETunnelBackend.h"
#include "platform/tunnels/NEVPNProfile.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tunnelservice {

// The tunnel service: a root daemon that keeps each member's VPN profiles and runs their
// tunnels (IKEv2 through the one charon it owns, packet tunnels through the installed
// provider programs). A member reaches it over one Unix socket; who the member is comes
// only from the kernel's credentials taken at connect, so each member sees and changes
// only the profiles stored under their own uid. Nothing a member sends names a file, a
// program or an option: profiles are stored in the service's own folder, programs come
// from the installed folder, and every value is checked (ProfileCheck) before use.
//
// A tunnel belongs to the link that started it: when the member's program goes away, its
// tunnels are stopped.
class TunnelService : public std::enable_shared_from_this<TunnelService> {
public:
    using BackendFactory = std::function<std::shared_ptr<platform::NETunnelBackend>(
        const platform::NEVPNProfile& profile, std::optional<platform::NEIKEv2Backend::Secrets> secrets)>;

    static constexpr std::size_t maxProfilesText = 512 * 1024;
    static constexpr std::size_t maxProfiles = 32;
    static constexpr std::size_t maxTunnelsPerLink = 4;
    static constexpr std::size_t maxSecretText = 64 * 1024;

    struct Options {
        std::filesystem::path socketPath;
        std::filesystem::path dataFolder;  // profiles/<uid>.json, 0700/0600
        std::optional<gid_t> socketGroup;  // the socket is 0660 to it when given, else 0600
        std::function<bool(const platform::PeerCredentials&)> callerCheck;
        BackendFactory backendFactory;  // the real backends when empty
        // Packet-tunnel provider programs are started ahead of connects (NEProviderSpares): one
        // of each program in providersAhead from the start (the installed ones), and after each
        // start the next one of the program it used.
        bool keepProvidersAhead = false;
        std::vector<std::filesystem::path> providersAhead;
        // Where a profile's provider program is installed, by its checked bundle identifier
        // (the packet-tunnel backend's own way when empty): the program prepareTunnel primes.
        std::function<std::optional<std::filesystem::path>(const std::string&)> locateProvider;
        // Writes a member's profiles file durably (written, synced, renamed into place); true
        // when it is. AtomicFile's write, 0600, when empty (tests slow it down or fail it).
        std::function<bool(const std::filesystem::path&, const std::string&)> writeProfiles;
    };

    explicit TunnelService(Options options);
    ~TunnelService();
    TunnelService(const TunnelService&) = delete;
    TunnelService& operator=(const TunnelService&) = delete;

    // Throws platform::IpcException when the socket cannot be made.
    void start();
    // Stops listening and every tunnel, and waits (bounded) until they are down.
    void stop();

    static BackendFactory defaultBackendFactory();
    // The installed provider programs: each entry of the extensions folder named by a valid
    // bundle identifier, as the packet-tunnel backend would find it (at most a few).
    static std::vector<std::filesystem::path> installedProviders();

private:
    struct Link {
        platform::IpcConnectionPtr connection;
        uid_t uid = 0;
        std::map<std::string, std::uint64_t> sessions;  // profile identifier -> its running tunnel
        bool ended = false;                              // a start that finishes after this starts nothing
    };
    // A running tunnel, kept until its backend reports it down (also after its link ended,
    // so that a stop always completes).
    // The record is taken before the backend exists (null until the start has made it).
    struct Tunnel {
        std::weak_ptr<Link> link;
        uid_t uid = 0;
        std::string identifier;
        std::shared_ptr<platform::NETunnelBackend> backend;
        bool ikev2 = false;
    };

    bool accept(const platform::IpcConnectionPtr& connection);
    void handle(const std::shared_ptr<Link>& link, const std::string& method, const nlohmann::json& params,
                platform::IpcConnection::Reply reply);
    nlohmann::json loadProfiles(uid_t uid);
    // Replies once the profiles are stored durably, or refused; the link goes on meanwhile.
    void saveProfiles(uid_t uid, const nlohmann::json& params, platform::IpcConnection::Reply reply);
    // A save's profiles, checked: their parsed text (none when refused, with why), whether one
    // is IKEv2's, and the installed provider programs of those that can start.
    struct CheckedProfiles {
        std::shared_ptr<const nlohmann::json> profiles;
        nlohmann::json refusal;
        bool ikev2 = false;
        std::set<std::filesystem::path> providers;
    };
    CheckedProfiles checkedProfiles(uid_t uid, const nlohmann::json& params) const;
    // The durable write of save `revision` of the member's profiles (on the writes' queue): its
    // reply, and the member's record brought to what the file now holds.
    nlohmann::json writeProfiles(uid_t uid, const std::string& text, std::uint64_t revision);
    void prepareTunnel(const std::shared_ptr<Link>& link, const nlohmann::json& params, platform::IpcConnection::Reply reply);
    void startTunnel(const std::shared_ptr<Link>& link, const nlohmann::json& params, platform::IpcConnection::Reply reply);
    nlohmann::json stopTunnel(const std::shared_ptr<Link>& link, const nlohmann::json& params);
    void linkEnded(const std::shared_ptr<Link>& link);
    void tunnelReport(const std::weak_ptr<Link>& weak, const std::string& identifier, std::uint64_t session,
                      platform::NEVPNStatus status, std::optional<platform::ErrorObject> error);
    // Under mutex_: forgets a tunnel's record (its late reports are dropped) and hands back
    // its backend and link.
    std::pair<std::shared_ptr<platform::NETunnelBackend>, std::shared_ptr<Link>> forgetTunnel(std::uint64_t session);
    std::filesystem::path profilesFile(uid_t uid) const;
    std::optional<platform::NEVPNProfile> storedProfile(uid_t uid, const std::string& identifier);
    // The caller's stored profile the request's identifier names, when it is valid and
    // enabled; otherwise the failure is replied and nothing is returned.
    // The installed provider program a checked profile starts, when it is an enabled
    // packet-tunnel profile and providers are kept ahead: the program a save or prepare primes.
    std::optional<std::filesystem::path> startableProvider(const platform::NEVPNProfile& profile) const;
    std::optional<platform::NEVPNProfile> startableProfile(const Link& link, const nlohmann::json& params,
                                                           const platform::IpcConnection::Reply& reply);

    // Where a stored profiles file is, by what stat says of it: a file anyone else changed
    // is read again.
    struct FileState {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileState& other) const;
    };
    static std::optional<FileState> fileState(const std::filesystem::path& file);
    // A uid's stored profiles as last read or written here, so that a prepare or start does
    // not read and parse the file again each time.
    // A save's profiles count from the moment it is taken (pending) until its write is over:
    // a later load or start on any link sees them, and does not wait for the write; a write
    // that fails takes them back (the file still holds the earlier ones).
    struct StoredProfiles {
        FileState file;
        std::shared_ptr<const nlohmann::json> profiles;
        std::string text;              // while pending: what a load answers
        bool pending = false;          // its write is not over yet
        std::uint64_t revision = 0;    // which save it is, so an earlier write's end leaves a later save alone
    };

    Options options_;
    std::shared_ptr<platform::IpcListener> listener_;
    std::mutex mutex_;
    std::condition_variable tunnelsChanged_;
    std::map<const platform::IpcConnection*, std::shared_ptr<Link>> links_;
    std::map<std::uint64_t, Tunnel> tunnels_;
    std::uint64_t nextSession_ = 1;
    // The one IKEv2 tunnel of the machine (one charon): its session, taken in the same step
    // as the check that no other member's is up. IKEv2 starts run one at a time (ikev2Mutex_,
    // taken before mutex_), so the earlier tunnel is down before the next one starts.
    std::optional<std::uint64_t> ikev2Session_;
    std::mutex ikev2Mutex_;
    // Orders the asks for a charon ahead (a save's, an announcement's) with the end of it when
    // the last link goes: one link that ends while another is made must not end the charon the
    // new one has just asked for. Taken before mutex_.
    std::mutex aheadOrder_;
    std::mutex filesMutex_;
    std::map<uid_t, StoredProfiles> stored_;  // under filesMutex_
    std::uint64_t revisions_ = 0;             // under filesMutex_
    // The saves' writes, one after the other, off the links' queues.
    platform::QueuePtr writes_ = platform::DispatchQueue::makeSerial("TunnelService.profiles");
    bool stopping_ = false;
    // Tunnels a new start replaced, by session, until they report that they stopped: their
    // records are gone, but each still counts against its link's bound.
    std::map<std::uint64_t, std::weak_ptr<Link>> replacedStopping_;
};

} // namespace tunnelservice
