/*
 * Builds a small VPN lab in one network namespace: OpenVPN over UDP and TCP, an IKEv2 responder, a
 * WireGuard gateway, two HTTP services, a lab host and a resolver. The constructor follows the
 * dependencies: the network supplies the namespace and gateway address that the others use, and
 * the IKEv2 responder supplies the certificate for the identity service. gateways() then describes
 * the result in the form LocalService lists to the application, and admitFerrowaveKey() lets a
 * member's key in.
 */
#include "testsupport/LocalLab.h"

namespace testsupport {

LabNetwork::Options LocalLab::networkOptions() { return {"velmora-local", "vml", "198.18.96"}; }

LocalLab::LocalLab(Options options) : options_(std::move(options)) {
    std::filesystem::create_directories(options_.folder);
    network_ = std::make_unique<LabNetwork>(networkOptions());
    const auto& ns = network_->networkNamespace();
    const auto gateway = network_->gatewayAddress();
    OpenVPNServer::Options openvpn{options_.folder / "openvpn", ns, gateway, options_.username, options_.password};
    openvpn.udpPool = openVPNUDPPool;
    openvpn.tcpPool = openVPNTCPPool;
    openvpn_ = std::make_unique<OpenVPNServer>(openvpn);
    openvpn_->start("udp");
    openvpn_->start("tcp");
    // The member names an IKEv2 gateway by its address (the server list's "address"), so the
    // gateway answers with that identity, which its certificate also names.
    // It gives its members the lab's resolvers, which its tunnel carries.
    ikev2_ = std::make_unique<IKEv2Responder>(IKEv2Responder::Options{
        ns, gateway, options_.folder / "ikev2", options_.username, options_.password, gateway, resolverAddresses()});
    LoopbackHttpService::Options identity;
    identity.https = true;
    identity.bindAddress = gateway;
    identity.port = 4443;
    identity.networkNamespace = ns;
    // The certificate and key are the IKEv2 responder's, so ikev2_ must be made before this
    // service.
    identity.certificateFile = ikev2_->serverCertificate();
    identity.keyFile = ikev2_->serverKey();
    identity.workerThreads = 2;
    identity.recordRequests = false;
    identity_ = std::make_unique<LoopbackHttpService>(identity);

    ferrowave_ = std::make_unique<WireGuardGateway>(
        WireGuardGateway::Options{options_.folder / "ferrowave", ns, std::string(ferrowaveGatewayAddress) + "/24"});
    // The gateway's answer about the member's address inside the tunnel.
    LoopbackHttpService::Options address;
    // This is the address that the gateway above was given with its /24, so that gateway is made
    // first.
    address.bindAddress = ferrowaveGatewayAddress;
    address.port = 4444;
    address.networkNamespace = ns;
    address.workerThreads = 2;
    address.recordRequests = false;
    ferrowaveAddress_ = std::make_unique<LoopbackHttpService>(address);
    ferrowaveAddress_->respond("GET", "/ip",
                               ScriptedResponse::json(200, std::string("{\"dynamic_ip\":\"") + ferrowaveMemberAddress + "\"}"));
    labHost_ = std::make_unique<LabHost>(ns, std::vector<std::string>{ikev2GatewayInner});
    resolver_ = std::make_unique<LabResolver>(ns, resolverAddresses(),
                                              std::map<std::string, std::string>{{LabResolver::labName, gateway}});
}

// The IKEv2 responder and the resolver both take this list, so the addresses handed to members are
// those the resolver is set up with. Being static, the list outlives the returned reference.
const std::vector<std::string>& LocalLab::resolverAddresses() {
    static const std::vector<std::string> addresses{"1.1.1.1", "1.0.0.1"};
    return addresses;
}

// For OpenVPN the last character of the pool is replaced by 1, so a pool ending in .0 gives the
// address ending in .1. That works for a pool whose last part is a single digit. An unknown
// technology gives an empty string.
std::string LocalLab::labHostAddress(const std::string& technology) {
    if (technology == "openvpn_udp") return std::string(openVPNUDPPool).substr(0, std::string(openVPNUDPPool).size() - 1) + "1";
    if (technology == "openvpn_tcp") return std::string(openVPNTCPPool).substr(0, std::string(openVPNTCPPool).size() - 1) + "1";
    if (technology == "ikev2_ipsec") return ikev2GatewayInner;
    if (technology == "ferrowave") return ferrowaveGatewayAddress;
    return "";
}

// The resets are spelled out so that the order of teardown does not hang on the order in which the
// members are declared.
LocalLab::~LocalLab() {
    // Gateways first, then the network they live in.
    resolver_.reset();
    labHost_.reset();
    ferrowaveAddress_.reset();
    ferrowave_.reset();
    identity_.reset();
    ikev2_.reset();
    openvpn_.reset();
    network_.reset();
}

std::vector<LocalService::Gateway> LocalLab::gateways() const {
    const auto address = network_->gatewayAddress();
    // The last two fields are the server key and the member's tunnel address; LocalService leaves
    // them out of its answer where they are empty. The row order also sets the ids it gives out.
    return {
        {"openvpn_udp", address, "lab.demo.velmora.test", "", ""},
        {"openvpn_tcp", address, "lab.demo.velmora.test", "", ""},
        {"ikev2_ipsec", address, IKEv2Responder::identity, "", ""},
        {"ferrowave", address, "lab.demo.velmora.test", ferrowave_->publicKey().base64(), ferrowaveMemberAddress},
    };
}

// Returns false both for text that does not decode to a key and for a peer the gateway fails to
// set, so no std::exception reaches the caller. Admitted keys all get the same /32 address, since
// the lab has one member address. The lock keeps concurrent calls from changing the gateway
// together.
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
