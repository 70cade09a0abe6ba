#pragma once

#include "platform/ipc/IpcConnection.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The member's side of the tunnel service, the root daemon that keeps each member's VPN
// profiles and runs their tunnels (it stands where the system's VPN machinery stood behind
// the network-extension framework). One link per process, made on first use and made again
// after the service went away; the service must be root's (the peer's uid taken at connect).
//
// Methods (requests with one reply; every reply carries "error" {domain, code, message} on
// failure):
//   loadProfiles  {}                                   -> {"text": <the member's stored profiles JSON>}
//   saveProfiles  {"text": <profiles JSON>}            -> {}
//   prepareTunnel {"identifier"}                       -> {} (a hint: a start of the stored profile follows)
//   startTunnel   {"identifier", "password"?, "trustedRoot"?} -> {}
//   stopTunnel    {"identifier"}                       -> {}
// Events (one-way, service -> member):
//   tunnelStatus  {"identifier", "status": <NEVPNStatus>, "error"?, "virtualAddress"?}
class NETunnelServiceClient : public std::enable_shared_from_this<NETunnelServiceClient> {
public:
    using EventHandler = std::function<void(const nlohmann::json& event)>;
    using ReplyHandler = std::function<void(std::optional<nlohmann::json> reply)>;

    // How long a request waits for the service's answer.
    static constexpr std::chrono::seconds replyWait{15};
    static constexpr const char* installedSocket = "/run/com.quillon.macos.crewvane.tunnels/tunnels.sock";
    static constexpr const char* socketVariable = "VELMORA_TUNNEL_SERVICE_SOCKET";

    // $VELMORA_TUNNEL_SERVICE_SOCKET, else the installed socket.
    static std::filesystem::path defaultSocketPath();
    static std::shared_ptr<NETunnelServiceClient> make(std::filesystem::path socketPath);
    ~NETunnelServiceClient();

    // Waits (at most replyWait) for the reply; none when the service could not be reached,
    // is not root's, or did not answer in time. Never call it on the link's own queue.
    std::optional<nlohmann::json> request(const std::string& method, nlohmann::json params);
    // As request, without waiting: the handler runs once, on the link's queue (or at once
    // when there is no link).
    void requestAsync(const std::string& method, nlohmann::json params, ReplyHandler handler);

    // tunnelStatus events of one profile go to the handler until unobserve. When the link
    // to the service ends, each observer gets a last event: disconnected, with an error.
    std::uint64_t observe(const std::string& identifier, EventHandler handler);
    void unobserve(std::uint64_t token);

    const std::filesystem::path& socketPath() const { return path_; }

private:
    // The replies a link still owes: the link drops them when it ends, so they are kept here
    // and answered with nothing then (a waiting caller must never wait for a dead link).
    struct PendingReplies {
        std::mutex mutex;
        std::map<std::uint64_t, ReplyHandler> handlers;
        std::uint64_t next = 1;
        bool ended = false;
        // Why the service refused the link, when it said so: every waiting request is
        // answered with that as its error instead of nothing.
        std::optional<std::string> refusal;
    };
    struct Link {
        IpcConnectionPtr connection;
        std::shared_ptr<PendingReplies> pending;
        std::optional<std::string> refusal;  // without a connection: the service said why
    };

    explicit NETunnelServiceClient(std::filesystem::path socketPath);
    Link link();
    static void failPending(PendingReplies& pending, std::optional<std::string> refusal = std::nullopt);
    // The reply a request gets from a service that refused its link.
    static nlohmann::json refusedReply(const std::string& reason);
    void linkEnded(const IpcConnection* ended);
    void deliver(const nlohmann::json& event);

    struct Observer {
        std::string identifier;
        EventHandler handler;
    };

    std::filesystem::path path_;
    std::mutex mutex_;
    IpcConnectionPtr link_;
    std::shared_ptr<PendingReplies> pending_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextToken_ = 1;
};

} // namespace platform
