#pragma once

#include "platform/CharonProcess.h"
#include "platform/IKEv2Tunnel.h"
#include "platform/NETunnelBackend.h"
#include "platform/NEVPNProtocolIKEv2.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// The backend of IKEv2 profiles: the session's strongSwan charon (IKEv2Tunnel), with the
// gateway's identity trusted only through the one stored root, EAP with the profile's
// user name and the password read through its keychain reference, and the profile's
// proposals. One charon serves every connection of the process.
class NEIKEv2Backend final : public NETunnelBackend {
public:
    static constexpr const char* unavailableMessage = "IKEv2 is not available on this system";

    void check(const NEVPNProfile& profile) override;
    void start(const NEVPNProfile& profile, StatusSink sink) override;
    void stop() override;
    // The gateway's address for this machine, while this backend's tunnel is up.
    std::optional<std::string> virtualAddress() const override;

    // Where charon runs (runtime folder, network namespace in tests). Takes effect for the
    // next charon started.
    static void setCharonOptions(CharonProcess::Options options);
    // Ends the session's charon (at logout, at exit, between tests).
    static void shutdownCharon();
    // The gateways' root (PEM or DER); absent: the main bundle's "ikev2-gateway-root.der".
    static void setTrustedRoot(std::optional<std::vector<uint8_t>> root);

    // The tunnel's configuration for a profile. Throws NEVPNException for a profile that
    // cannot run (no server, user, password or trusted root).
    static IKEv2Tunnel::Configuration configurationFor(const NEVPNProfile& profile);
    static std::string ikeProposal(const NEVPNIKEv2SecurityAssociationParameters& parameters);
    static std::string espProposal(const NEVPNIKEv2SecurityAssociationParameters& parameters, bool pfs);

private:
    mutable std::mutex mutex_;
    uint64_t session_ = 0;
};

} // namespace platform
