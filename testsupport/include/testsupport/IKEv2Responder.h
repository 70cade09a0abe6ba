#pragma once

#include "platform/tunnels/CharonProcess.h"
#include "testsupport/NetnsPair.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// An IKEv2 gateway: a throwaway root and server certificate (identity "vpn.lab.test"),
// and a charon in a network namespace that accepts one EAP user (by default "member"
// with the password "secret") and hands out addresses from 10.6.0.10-250; the gateway's
// inner address 10.6.0.1 answers pings. Needs root and strongSwan.
class IKEv2Responder {
public:
    struct Options {
        std::string networkNamespace;
        std::string address;            // the namespace's address charon answers on
        std::filesystem::path folder;   // keys and charon's runtime files
        std::string username = IKEv2Responder::username;
        std::string password = IKEv2Responder::password;
        // The identity the gateway answers with: "vpn.lab.test" unless told (its address, say,
        // which its certificate also names).
        std::optional<std::string> gatewayIdentity = std::nullopt;
        // The DNS servers it gives its members, each also offered to them as a host the tunnel
        // carries beside 10.6.0.0/24 (as a gateway whose resolvers lie outside its own network
        // offers them).
        std::vector<std::string> dnsServers = {};
        // Servers it gives but does not carry: a misconfigured gateway's.
        std::vector<std::string> uncarriedDnsServers = {};
    };
    explicit IKEv2Responder(const Options& options);
    // In the pair's server namespace, with the default member.
    IKEv2Responder(const NetnsPair& net, const std::filesystem::path& folder);
    ~IKEv2Responder();

    const std::string& rootPem() const { return rootPem_; }
    const std::string& otherRootPem() const { return otherRootPem_; }
    // The root in PEM form, as a file.
    const std::filesystem::path& rootCertificate() const { return rootCertificate_; }
    // The gateway's own certificate (PEM, identity and address in it) and its key.
    std::filesystem::path serverCertificate() const { return rootCertificate_.parent_path() / "server.crt"; }
    std::filesystem::path serverKey() const { return rootCertificate_.parent_path() / "server.key"; }
    static constexpr const char* identity = "vpn.lab.test";
    static constexpr const char* username = "member";
    static constexpr const char* password = "secret";
    static constexpr const char* innerAddress = "10.6.0.1";
    static bool available();

private:
    std::filesystem::path rootCertificate_;
    std::string rootPem_;
    std::string otherRootPem_;
    std::unique_ptr<platform::CharonProcess> charon_;
};

} // namespace testsupport
