#pragma once

#include "platform/tunnels/CharonProcess.h"
#include "platform/tunnels/IKEv2Tunnel.h"
#include "platform/tunnels/NETunnelBackend.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The backend of IKEv2 profiles: the session's strongSwan charon (IKEv2Tunnel), with the
// gateway's identity trusted only through the one stored root, EAP with the profile's
// user name and the password read through its keychain reference, and the profile's
// proposals. One charon serves every connection of the process.
class NEIKEv2Backend final : public NETunnelBackend {
public:
    static constexpr const char* unavailableMessage = "IKEv2 is not available on this system";

    // What the tunnel service is handed by the member's program with a start: the
    // password read from the member's keychain, and the gateways' root the program trusts
    // (none: the installed one).
    struct Secrets {
        std::string password;
        std::optional<std::string> trustedRoot;
    };

    NEIKEv2Backend() = default;
    explicit NEIKEv2Backend(Secrets secrets) : secrets_(std::move(secrets)) {}

    void check(const NEVPNProfile& profile) override;
    void start(const NEVPNProfile& profile, StatusSink sink) override;
    void stop() override;
    // The user whose traffic alone the tunnel carries (the service's caller); this process's
    // user unless set.
    void setOwner(uid_t owner) override;
    // The gateway's address for this machine, while this backend's tunnel is up.
    std::optional<std::string> virtualAddress() const override;
    // The gateway's DNS servers the tunnel carries, while this backend's tunnel is up.
    Dns dns() const override;

    // Where charon runs (runtime folder, network namespace in tests). Takes effect for the
    // next charon started.
    static void setCharonOptions(CharonProcess::Options options);
    // Ends the session's charon (at logout, at exit, between tests).
    static void shutdownCharon();
    // When the charon options say startsAhead: a fresh charon starts now, in the background,
    // for the next connect (and after every tunnel, for the one after it).
    static void prepareCharonAhead();
    // A connect of this profile is on its way (its gateway's identity is being checked):
    // the charon started ahead gets the profile's root and connection now, and its secret
    // when `password` is given, so the start finds them loaded. Nothing when the profile
    // cannot run, or charon carries or is claimed by a connect. `owner`: the member whose
    // connect it is, whose traffic its route table then takes.
    static void loadCharonAhead(const NEVPNProfile& profile, std::optional<std::string> trustedRoot,
                                std::optional<uid_t> owner, std::optional<std::string> password = std::nullopt);
    // Ends a charon started ahead that no connect is using.
    static void endCharonAhead();
    // The gateways' root (PEM or DER); absent: the main bundle's "ikev2-gateway-root.der".
    static void setTrustedRoot(std::optional<std::vector<uint8_t>> root);
    static std::optional<std::vector<uint8_t>> trustedRoot();
    // The profile's password, read through its keychain reference. Throws NEVPNException
    // when the profile has none or the keychain does not hold it.
    static std::string passwordFor(const NEVPNProfile& profile);

    // The tunnel's configuration for a profile. Throws NEVPNException for a profile that
    // cannot run (no server, user, password or trusted root).
    // With secrets, the password and root are theirs instead of the keychain's and the
    // process-wide root's.
    static IKEv2Tunnel::Configuration configurationFor(const NEVPNProfile& profile,
                                                       const std::optional<Secrets>& secrets = std::nullopt);
    static std::string ikeProposal(const NEVPNIKEv2SecurityAssociationParameters& parameters);
    static std::string espProposal(const NEVPNIKEv2SecurityAssociationParameters& parameters, bool pfs);

private:
    // configurationFor, without the password when withPassword is false.
    static IKEv2Tunnel::Configuration configurationOf(const NEVPNProfile& profile, const std::optional<Secrets>& secrets,
                                                      bool withPassword);
    std::optional<Secrets> secrets_;
    mutable std::mutex mutex_;
    uint64_t session_ = 0;
    std::optional<uid_t> owner_;
};

} // namespace platform
