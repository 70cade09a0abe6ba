#pragma once

// The program's local mode on the whole connect road, as root: velmora-local (the service
// stand-in and its lab gateways) started inside a client network namespace of the test's
// own, so its lab namespace and veth pair hang off that namespace and nothing of the
// machine's own network; beside it the OpenVPN helper daemon. The probe runs in the same
// namespace with the local-service setting velmora-local wrote. Everything it starts it
// stops, everything it makes it removes, also after a failed test.
//
//   client:  lo (the service on 127.0.0.1), the lab link vml<pid>h 198.18.96.2/24,
//            the tunnel service and the OpenVPN helper (root), the probe (a throwaway
//            member, never root)
//   lab:     velmora-local-<pid>, gateways on 198.18.96.1 (see testsupport::LocalLab)

#include "testsupport/NetworkNamespace.h"
#include "testsupport/ThrowawayUser.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::road {

class LocalModeLab {
public:
    // Empty when this machine can run it; else why not.
    static std::string unavailableReason();

    LocalModeLab();
    ~LocalModeLab();
    LocalModeLab(const LocalModeLab&) = delete;
    LocalModeLab& operator=(const LocalModeLab&) = delete;

    const std::string& clientNamespace() const { return client_->name(); }
    // The lab's namespace and the gateways' address, as velmora-local made them.
    std::string labNamespace() const;
    static std::string gatewayAddress();

    // The probe's road for the member velmora-local printed, connecting with this
    // protocol ("ikev2", "udp", "tcp", "ferrowave") to the service's gateway; with several,
    // one round per protocol, in order, in one run of the program.
    nlohmann::json road(const std::string& protocol) const;
    nlohmann::json road(const std::vector<std::string>& protocols) const;
    // Writes the road into a fresh home of the member's and returns the probe's command line
    // (in the client namespace, as the member, with VELMORA_LOCAL_SERVICE=<setting>).
    std::vector<std::string> probeCommand(const nlohmann::json& road);

    std::string serviceOutput() const;
    std::string helperLog() const;
    std::string tunnelServiceLog() const;
    // The processes inside the lab's namespace.
    std::vector<pid_t> labProcesses() const;
    // Links in the client namespace other than lo and the lab's; empty when none.
    std::vector<std::string> clientLeftovers() const;

    // Stops velmora-local and the helper, and removes the client namespace; what is left
    // afterwards (the lab namespace, its link, a process of either, the run folder), empty
    // when nothing.
    std::vector<std::string> stop();

private:
    std::string printed(const std::string& label) const;

    std::filesystem::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> member_;
    std::optional<pid_t> tunnelService_;
    std::unique_ptr<testsupport::NetworkNamespace> client_;
    std::optional<pid_t> service_;
    std::optional<pid_t> helper_;
    int homes_ = 0;
    std::vector<pid_t> everStarted_;
};

} // namespace velmora::road
