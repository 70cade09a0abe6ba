#pragma once

// One tunnel type's gateway and a client namespace for the whole connect road, as root:
// two network namespaces joined by a veth pair (testsupport::NetnsPair, names carrying the
// pid), the gateway in one, and in the other whatever the road needs beside the probe
// program (the OpenVPN helper daemon). Everything it starts it stops, everything it makes it
// removes, also after a failed test.
//
//   gateway: veth 198.18.21.1/24
//     OpenVPN    UDP 1194, pool 10.6.20.0/24
//     IKEv2      charon, pool 10.6.0.10-250, identity endpoint https://198.18.21.1:4443
//                (the gateway's certificate, chained to the lab root)
//     Ferrowave  wireguard-go, wg0 10.6.12.1/24, UDP 51820, "/ip" on 10.6.12.1:4444
//     lab host  HTTP :8080 on every gateway address, 10.6.0.1 on the gateway's loopback
//   client:  veth 198.18.21.2/24, the probe program (as a throwaway member, never root),
//            the tunnel service and the OpenVPN helper (root)

#include "FerrowaveEngine/WireGuardKey.h"

#include "testsupport/IKEv2Responder.h"
#include "testsupport/LabHost.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/NetnsPair.h"
#include "testsupport/OpenVPNServer.h"
#include "testsupport/ThrowawayUser.h"
#include "testsupport/WireGuardGateway.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::road {

enum class Tunnel { openVPN, ikev2, ferrowave };

class RoadLab {
public:
    static constexpr const char* username = "member";
    static constexpr const char* password = "road \"secret\" \\pass";
    static constexpr const char* publicAddress = "198.51.100.7";
    static constexpr const char* ferrowaveGatewayInner = "10.6.12.1";
    static constexpr const char* ferrowaveMemberAddress = "10.6.12.2";
    static constexpr const char* openVPNPool = "10.6.20.0";

    // Empty when this machine can run the tunnel type's road; else why not.
    static std::string unavailableReason(Tunnel tunnel);

    explicit RoadLab(Tunnel tunnel);
    ~RoadLab();
    RoadLab(const RoadLab&) = delete;
    RoadLab& operator=(const RoadLab&) = delete;

    Tunnel tunnel() const { return tunnel_; }
    const std::string& clientNamespace() const { return net_->client(); }
    const std::string& gatewayNamespace() const { return net_->server(); }
    std::string gatewayAddress() const { return net_->serverAddress(); }
    const std::filesystem::path& folder() const { return folder_; }

    // The probe's road file for this gateway (see ConnectRoadProbe.cpp).
    nlohmann::json road(int rounds = 1) const;
    // Writes the road into a fresh home of the member's and returns the probe's command line
    // (`ip netns exec <client> setpriv <member> env VELMORA_HOME=<home> … <probe> <road>`).
    std::vector<std::string> probeCommand(const nlohmann::json& road);
    // The last home probeCommand made.
    const std::filesystem::path& lastHome() const { return home_; }

    // What the bare engines need.
    const ferrowave::engine::WireGuardKey& clientKey() const { return clientKey_; }
    std::string ferrowaveGatewayPublicKey() const;
    // A plain openvpn client configuration for this gateway as the service's template makes
    // it, with the credentials in a file of its own.
    std::filesystem::path plainOpenVPNConfig() const;
    const std::filesystem::path& ikev2RootPem() const { return ikev2RootPem_; }

    // The OpenVPN helper's log; the gateway's own log (and the helper's, for OpenVPN).
    std::string helperLog() const;
    std::string gatewayLog() const;
    std::filesystem::path helperSocket() const { return folder_ / "sock" / "helper.sock"; }
    std::filesystem::path tunnelServiceSocket() const { return folder_ / "sock" / "tunnels.sock"; }
    std::string tunnelServiceLog() const;
    std::filesystem::path templateResources() const { return folder_ / "res"; }
    // Leftovers in the client namespace (links other than lo and the veth); empty when none.
    std::vector<std::string> clientLeftovers() const;
    // Puts the Ferrowave provider program in place anew, as a package update would: the
    // provider the tunnel service keeps ahead is stale then, and the next connect starts one.
    void reinstallProvider() const;

private:
    void startOpenVPN();
    void startIKEv2();
    void startFerrowave();
    void stopAll();

    Tunnel tunnel_;
    std::unique_ptr<labsupport::ThrowawayUser> member_;
    std::optional<pid_t> tunnelService_;
    std::unique_ptr<testsupport::LabHost> labHost_;
    std::filesystem::path folder_;
    std::filesystem::path home_;
    int homes_ = 0;
    std::unique_ptr<testsupport::NetnsPair> net_;
    std::unique_ptr<testsupport::OpenVPNServer> openvpn_;
    std::optional<pid_t> helper_;
    std::unique_ptr<testsupport::IKEv2Responder> ikev2_;
    std::filesystem::path ikev2RootPem_;
    std::filesystem::path ikev2RootDer_;
    std::unique_ptr<testsupport::LoopbackHttpService> identity_;
    std::unique_ptr<testsupport::WireGuardGateway> ferrowave_;
    std::unique_ptr<testsupport::LoopbackHttpService> ipService_;
    ferrowave::engine::WireGuardKey clientKey_ = ferrowave::engine::WireGuardKey::generatePrivate();
};

// Starts the OpenVPN helper daemon inside a network namespace, over files in the folder
// (its socket "sock/helper.sock", "helper.json", "helper.log", a DNS tool that only notes
// what it was asked), for root and the member; helper holds its pid as soon as it runs,
// for the caller to stop.
void startOpenVPNHelper(const std::filesystem::path& folder, const std::string& networkNamespace,
                        const labsupport::ThrowawayUser& member, std::optional<pid_t>& helper);

// Starts the tunnel service as the program would find it installed, inside a network
// namespace: its socket "sock/tunnels.sock", data "tunnels-data", runtime "tunnels-run",
// log "tunnels.log", the member's group allowed, the Ferrowave provider program in
// "extensions" (a folder only root can change). The service holds its pid as soon as it runs.
void startTunnelService(const std::filesystem::path& folder, const std::string& networkNamespace,
                        const labsupport::ThrowawayUser& member, std::optional<pid_t>& service);

// A fresh home for the probe, owned by the member (0700), with copies of the files the road
// names that the member must read (roots, templates); the road's paths point at the copies.
// Returns the probe's command line: in the namespace, as the member, never root.
// The links of a client namespace other than loopback and the lab's own (named from
// ownPrefix on), once none is left or after a bounded wait: the charon the tunnel service
// starts ahead of a next IKEv2 connect ends when the member's program has gone, a moment
// after the program itself.
std::vector<std::string> linksLeftIn(const std::string& networkNamespace, const std::string& ownPrefix);

std::vector<std::string> memberProbeCommand(const std::filesystem::path& home, nlohmann::json road,
                                            const std::string& networkNamespace, const labsupport::ThrowawayUser& member,
                                            const std::filesystem::path& tunnelServiceSocket,
                                            std::vector<std::string> environment = {});

} // namespace velmora::road
