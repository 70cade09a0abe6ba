#pragma once

#include "ClientAPISDK/ServerProtocol.h"
#include "FerrowaveNetworkSDK/FerrowaveManagerStatus.h"
#include "IKEv2NetworkSDK/IKEv2VPNManagerStatus.h"
#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// A tunnel's state and the gateway and server it belongs to. Every case but invalid
// carries the gateway identifier, server address, host name and technology; connected
// also carries the public and the in-tunnel address learnt after connecting.
class VPNStatus {
public:
    enum class Case { connected, connecting, disconnected, disconnecting, invalid };

    // A status the application makes up itself, without details: disconnected, all absent.
    VPNStatus() = default;

    static VPNStatus connected(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                               std::optional<std::string> serverHostname,
                               std::optional<clientapi::ServerProtocol> serverProtocol,
                               std::optional<std::string> publicIp, std::optional<std::string> internalIp);
    static VPNStatus connecting(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                                std::optional<std::string> serverHostname,
                                std::optional<clientapi::ServerProtocol> serverProtocol);
    static VPNStatus disconnected(std::optional<int64_t> bundleId = std::nullopt,
                                  std::optional<std::string> serverIp = std::nullopt,
                                  std::optional<std::string> serverHostname = std::nullopt,
                                  std::optional<clientapi::ServerProtocol> serverProtocol = std::nullopt);
    static VPNStatus disconnecting(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                                   std::optional<std::string> serverHostname,
                                   std::optional<clientapi::ServerProtocol> serverProtocol);
    static VPNStatus invalid();

    // The SDK statuses mapped. IKEv2 and Ferrowave fix the technology whatever the tag
    // says; OpenVPN takes it from the tag, since one manager serves both transports. The
    // two addresses are used only for a connected status.
    VPNStatus(const ikev2::IKEv2VPNManagerStatus& ikev2Status, std::optional<std::string> publicIp,
              std::optional<std::string> internalIp);
    VPNStatus(const ferrowave::FerrowaveManagerStatus& ferrowaveStatus, std::optional<std::string> publicIp,
              std::optional<std::string> internalIp);
    VPNStatus(const openvpnhelper::OpenVPNManagerStatus& openVPNStatus, std::optional<std::string> publicIp,
              std::optional<std::string> internalIp);

    Case kind() const { return kind_; }
    bool isConnected() const { return kind_ == Case::connected; }
    bool isConnecting() const { return kind_ == Case::connecting; }

    // Absent for invalid; publicIp and internalIp are present only for connected.
    const std::optional<int64_t>& bundleId() const { return bundleId_; }
    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<std::string>& serverHostname() const { return serverHostname_; }
    const std::optional<clientapi::ServerProtocol>& serverProtocol() const { return serverProtocol_; }
    const std::optional<std::string>& publicIp() const { return publicIp_; }
    const std::optional<std::string>& internalIp() const { return internalIp_; }

    // Same case and every value equal (absent equals only absent).
    bool operator==(const VPNStatus& other) const;
    // Like equality, except that two connected statuses are compared without their public
    // and internal addresses. False against an absent status.
    bool isEqualIgnoringAddresses(const std::optional<VPNStatus>& other) const;

    // The log text: "Connected(id: 42, hostName: gw1)", "Invalid"; absent values read "<nil>".
    std::string description() const;

private:
    Case kind_ = Case::disconnected;
    std::optional<int64_t> bundleId_;
    std::optional<std::string> serverIp_;
    std::optional<std::string> serverHostname_;
    std::optional<clientapi::ServerProtocol> serverProtocol_;
    std::optional<std::string> publicIp_;
    std::optional<std::string> internalIp_;
};

} // namespace velmora
