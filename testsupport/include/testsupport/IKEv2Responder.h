#pragma once

#include "platform/CharonProcess.h"
#include "testsupport/NetnsPair.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// An IKEv2 gateway for tests: a throwaway root and server certificate (identity
// "vpn.lab.test"), and a charon in the pair's server namespace that accepts the EAP user
// "member" with the password "secret" and hands out addresses from 10.6.0.10-250; the
// gateway's inner address 10.6.0.1 answers pings. Needs root and strongSwan.
class IKEv2Responder {
public:
    IKEv2Responder(const NetnsPair& net, const std::filesystem::path& folder);
    ~IKEv2Responder();

    const std::string& rootPem() const { return rootPem_; }
    const std::string& otherRootPem() const { return otherRootPem_; }
    static constexpr const char* identity = "vpn.lab.test";
    static constexpr const char* username = "member";
    static constexpr const char* password = "secret";
    static constexpr const char* innerAddress = "10.6.0.1";
    static bool available();

private:
    std::string rootPem_;
    std::string otherRootPem_;
    std::unique_ptr<platform::CharonProcess> charon_;
};

} // namespace testsupport
