#pragma once

#include "testsupport/IKEv2Responder.h"
#include "testsupport/LabHost.h"
#include "testsupport/LabNetwork.h"
#include "testsupport/LabResolver.h"
#include "testsupport/LocalService.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/OpenVPNServer.h"
#include "testsupport/WireGuardGateway.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The gateways of the local stand-in, as root: a lab network namespace joined to this one
// by a veth pair (only its subnet routed here), holding an OpenVPN server (UDP and TCP),
// a strongSwan IKEv2 responder and a wireguard-go Ferrowave peer that takes the member's
// uploaded key. All of them accept one member's gateway credentials and hand out addresses
// inside 10.6.0.0/16, as the service's gateways do. Beside them, as on the service's
// gateways: the IKEv2 gateway's identity endpoint (its certificate on https :4443 of the
// gateway address) and the Ferrowave gateway's "/ip" answer on 10.6.12.1:4444. Behind them
// the lab's resolver answers the lab's name at the resolvers a member's tunnel gets when the
// organization sets none (1.1.1.1, 1.0.0.1): reached through a tunnel, it answers there.
class LocalLab {
public:
    struct Options {
        std::filesystem::path folder;   // private (0700); keys, configurations, logs
        std::string username;
        std::string password;
    };
    // Names "velmora-local-<pid>" and links "vml<pid>h"/"vml<pid>g", subnet 198.18.96.0/24.
    static LabNetwork::Options networkOptions();
    static constexpr const char* ferrowaveGatewayAddress = "10.6.12.1";
    static constexpr const char* ferrowaveMemberAddress = "10.6.12.2";
    static constexpr const char* ferrowaveNetwork = "10.6.12.0/24";
    // The OpenVPN pools (UDP, TCP); the IKEv2 pool is IKEv2Responder's (10.6.0.0/24).
    static constexpr const char* openVPNUDPPool = "10.6.20.0";
    static constexpr const char* openVPNTCPPool = "10.6.21.0";
    // The IKEv2 gateway's own address inside its tunnel (on the lab's loopback).
    static constexpr const char* ikev2GatewayInner = "10.6.0.1";
    // Where a member reaches the lab host through the tunnel of this technology
    // ("openvpn_udp", "openvpn_tcp", "ikev2_ipsec", "ferrowave"): the gateway's inner address.
    static std::string labHostAddress(const std::string& technology);
    // The addresses the lab's resolver answers at.
    static const std::vector<std::string>& resolverAddresses();

    explicit LocalLab(Options options);
    ~LocalLab();
    LocalLab(const LocalLab&) = delete;
    LocalLab& operator=(const LocalLab&) = delete;

    // The gateways as the service's server list names them.
    std::vector<LocalService::Gateway> gateways() const;
    // Lets the Ferrowave peer accept this member key (base64); false when it is no key.
    bool admitFerrowaveKey(const std::string& publicKeyBase64);

    const LabNetwork& network() const { return *network_; }
    std::filesystem::path openVPNCACertificate() const { return openvpn_->caCertificate(); }
    std::filesystem::path openVPNTLSAuthKey() const { return openvpn_->tlsAuthKey(); }
    const std::filesystem::path& ikev2RootCertificate() const { return ikev2_->rootCertificate(); }

private:
    Options options_;
    std::unique_ptr<LabNetwork> network_;
    std::unique_ptr<OpenVPNServer> openvpn_;
    std::unique_ptr<IKEv2Responder> ikev2_;
    std::unique_ptr<LoopbackHttpService> identity_;
    std::unique_ptr<WireGuardGateway> ferrowave_;
    std::unique_ptr<LoopbackHttpService> ferrowaveAddress_;
    std::unique_ptr<LabHost> labHost_;
    std::unique_ptr<LabResolver> resolver_;
    std::mutex ferrowaveMutex_;
};

} // namespace testsupport
