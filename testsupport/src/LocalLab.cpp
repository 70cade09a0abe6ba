#include "testsupport/LocalLab.h"

namespace testsupport {

LabNetwork::Options LocalLab::networkOptions() { return {"velmora-local", "vml", "198.18.96"}; }

LocalLab::LocalLab(Options options) : options_(std::move(options)) {
    std::filesystem::create_directories(options_.folder);
    network_ = std::make_unique<LabNetwork>(networkOptions());
    const auto& ns = network_->networkNamespace();
    openvpn_ = std::make_unique<OpenVPNServer>(OpenVPNServer::Options{options_.folder / "openvpn", ns,
                                                                      network_->gatewayAddress(), options_.username,
                                                                      options_.password});
    openvpn_->start("udp");
    openvpn_->start("tcp");
    ikev2_ = std::make_unique<IKEv2Responder>(IKEv2Responder::Options{ns, network_->gatewayAddress(), options_.folder / "ikev2",
                                                                      options_.username, options_.password});
    ferrowave_ = std::make_unique<WireGuardGateway>(
        WireGuardGateway::Options{options_.folder / "ferrowave", ns, std::string(ferrowaveGatewayAddress) + "/24"});
}

LocalLab::~LocalLab() {
    // Gateways first, then the network they live in.
    ferrowave_.reset();
    ikev2_.reset();
    openvpn_.reset();
    network_.reset();
}

std::vector<LocalService::Gateway> LocalLab::gateways() const {
    const auto address = network_->gatewayAddress();
    return {
        {"openvpn_udp", address, "lab.demo.velmora.test", "", ""},
        {"openvpn_tcp", address, "lab.demo.velmora.test", "", ""},
        {"ikev2_ipsec", address, IKEv2Responder::identity, "", ""},
        {"ferrowave", address, "lab.demo.velmora.test", ferrowave_->publicKey().base64(), ferrowaveMemberAddress},
    };
}

bool LocalLab::admitFerrowaveKey(const std::string& publicKeyBase64) {
    auto key = ferrowave::engine::WireGuardKey::fromBase64(publicKeyBase64);
    if (!key) return false;
    std::lock_guard lock(ferrowaveMutex_);
    try {
        ferrowave_->setPeer(*key, std::string(ferrowaveMemberAddress) + "/32");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace testsupport
