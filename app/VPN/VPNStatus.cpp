#include "VPN/VPNStatus.h"

#include "Models/ConnectionTag.h"

namespace velmora {

namespace {

VPNStatus make(VPNStatus::Case kind, const ConnectionTag& tag, std::optional<std::string> serverIp,
               std::optional<clientapi::ServerProtocol> protocol, std::optional<std::string> publicIp,
               std::optional<std::string> internalIp) {
    switch (kind) {
    case VPNStatus::Case::connected:
        return VPNStatus::connected(tag.bundleId, std::move(serverIp), tag.hostname, protocol, std::move(publicIp),
                                    std::move(internalIp));
    case VPNStatus::Case::connecting: return VPNStatus::connecting(tag.bundleId, std::move(serverIp), tag.hostname, protocol);
    case VPNStatus::Case::disconnected:
        return VPNStatus::disconnected(tag.bundleId, std::move(serverIp), tag.hostname, protocol);
    case VPNStatus::Case::disconnecting:
        return VPNStatus::disconnecting(tag.bundleId, std::move(serverIp), tag.hostname, protocol);
    case VPNStatus::Case::invalid: break;
    }
    return VPNStatus::invalid();
}

// IKEv2 and Ferrowave share one SDK status shape.
template <typename Status>
VPNStatus fromTunnelStatus(const Status& status, clientapi::ServerProtocol protocol, std::optional<std::string> publicIp,
                           std::optional<std::string> internalIp) {
    using SDKCase = typename Status::Case;
    VPNStatus::Case kind = VPNStatus::Case::invalid;
    switch (status.kind) {
    case SDKCase::disconnected:
    case SDKCase::error: kind = VPNStatus::Case::disconnected; break;
    case SDKCase::connecting:
    case SDKCase::reasserting: kind = VPNStatus::Case::connecting; break;
    case SDKCase::connected: kind = VPNStatus::Case::connected; break;
    case SDKCase::disconnecting: kind = VPNStatus::Case::disconnecting; break;
    case SDKCase::invalid: kind = VPNStatus::Case::invalid; break;
    }
    return make(kind, parseConnectionTag(status.tag), status.serverIp, protocol, std::move(publicIp),
                std::move(internalIp));
}

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "<nil>"; }

} // namespace

VPNStatus VPNStatus::connected(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                               std::optional<std::string> serverHostname,
                               std::optional<clientapi::ServerProtocol> serverProtocol,
                               std::optional<std::string> publicIp, std::optional<std::string> internalIp) {
    VPNStatus status = disconnected(bundleId, std::move(serverIp), std::move(serverHostname), serverProtocol);
    status.kind_ = Case::connected;
    status.publicIp_ = std::move(publicIp);
    status.internalIp_ = std::move(internalIp);
    return status;
}

VPNStatus VPNStatus::connecting(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                                std::optional<std::string> serverHostname,
                                std::optional<clientapi::ServerProtocol> serverProtocol) {
    VPNStatus status = disconnected(bundleId, std::move(serverIp), std::move(serverHostname), serverProtocol);
    status.kind_ = Case::connecting;
    return status;
}

VPNStatus VPNStatus::disconnected(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                                  std::optional<std::string> serverHostname,
                                  std::optional<clientapi::ServerProtocol> serverProtocol) {
    VPNStatus status;
    status.kind_ = Case::disconnected;
    status.bundleId_ = bundleId;
    status.serverIp_ = std::move(serverIp);
    status.serverHostname_ = std::move(serverHostname);
    status.serverProtocol_ = serverProtocol;
    return status;
}

VPNStatus VPNStatus::disconnecting(std::optional<int64_t> bundleId, std::optional<std::string> serverIp,
                                   std::optional<std::string> serverHostname,
                                   std::optional<clientapi::ServerProtocol> serverProtocol) {
    VPNStatus status = disconnected(bundleId, std::move(serverIp), std::move(serverHostname), serverProtocol);
    status.kind_ = Case::disconnecting;
    return status;
}

VPNStatus VPNStatus::invalid() {
    VPNStatus status;
    status.kind_ = Case::invalid;
    return status;
}

VPNStatus::VPNStatus(const ikev2::IKEv2VPNManagerStatus& ikev2Status, std::optional<std::string> publicIp,
                     std::optional<std::string> internalIp)
    : VPNStatus(fromTunnelStatus(ikev2Status, clientapi::ServerProtocol::ikev2, std::move(publicIp),
                                 std::move(internalIp))) {}

VPNStatus::VPNStatus(const ferrowave::FerrowaveManagerStatus& ferrowaveStatus, std::optional<std::string> publicIp,
                     std::optional<std::string> internalIp)
    : VPNStatus(fromTunnelStatus(ferrowaveStatus, clientapi::ServerProtocol::ferrowave, std::move(publicIp),
                                 std::move(internalIp))) {}

VPNStatus::VPNStatus(const openvpnhelper::OpenVPNManagerStatus& openVPNStatus, std::optional<std::string> publicIp,
                     std::optional<std::string> internalIp) {
    using SDKCase = openvpnhelper::OpenVPNManagerStatus::Case;
    Case kind = Case::invalid;
    switch (openVPNStatus.kind) {
    case SDKCase::disconnected:
    case SDKCase::error: kind = Case::disconnected; break;
    case SDKCase::reasserting: kind = Case::connecting; break;
    case SDKCase::connected: kind = Case::connected; break;
    case SDKCase::disconnecting: kind = Case::disconnecting; break;
    case SDKCase::invalid: kind = Case::invalid; break;
    }
    ConnectionTag tag = parseConnectionTag(openVPNStatus.tag);
    *this = make(kind, tag, openVPNStatus.serverIp, tag.serverProtocol, std::move(publicIp), std::move(internalIp));
}

bool VPNStatus::operator==(const VPNStatus& other) const {
    return isEqualIgnoringAddresses(other) && publicIp_ == other.publicIp_ && internalIp_ == other.internalIp_;
}

bool VPNStatus::isEqualIgnoringAddresses(const std::optional<VPNStatus>& other) const {
    if (!other) return false;
    if (kind_ != other->kind_) return false;
    if (kind_ == Case::invalid) return true;
    // ServerProtocol values are equal exactly when their technology identifiers are.
    return bundleId_ == other->bundleId_ && serverIp_ == other->serverIp_ &&
           serverHostname_ == other->serverHostname_ && serverProtocol_ == other->serverProtocol_;
}

std::string VPNStatus::description() const {
    const char* name = nullptr;
    switch (kind_) {
    case Case::connected: name = "Connected"; break;
    case Case::connecting: name = "Connecting"; break;
    case Case::disconnected: name = "Disconnected"; break;
    case Case::disconnecting: name = "Disconnecting"; break;
    case Case::invalid: return "Invalid";
    }
    std::string id = bundleId_ ? std::to_string(*bundleId_) : "<nil>";
    return std::string(name) + "(id: " + id + ", hostName: " + orNil(serverHostname_) + ")";
}

} // namespace velmora
