#pragma once

// Two network namespaces made for one test (testsupport::NetnsPair): a gateway running
// wireguard-go with keys made now, and a client namespace for the engine. Everything is
// stopped and deleted in the destructor, also after a failure.
//
//   gateway: veth 198.18.12.1/24, wg0 10.6.12.1/24, UDP 51820
//   client:  veth 198.18.12.2/24, the engine's interface 10.6.12.2/32

#include "FerrowaveEngine/CommandRunner.h"
#include "FerrowaveEngine/WireGuardKey.h"

#include <nlohmann/json.hpp>
#include <testsupport/NetnsPair.h>
#include <testsupport/WireGuardGateway.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine::testing {

// True when this process may create namespaces and TUN devices and wireguard-go is here.
bool canRunTunnels(std::string& why);

class TunnelLab {
public:
    TunnelLab();
    ~TunnelLab();
    TunnelLab(const TunnelLab&) = delete;
    TunnelLab& operator=(const TunnelLab&) = delete;

    const std::string& gatewayNamespace() const { return namespaces_.server(); }
    const std::string& clientNamespace() const { return namespaces_.client(); }
    const std::string& clientVeth() const { return clientVeth_; }
    const WireGuardKey& clientKey() const { return clientKey_; }
    const WireGuardKey& gatewayKey() const { return gateway_->privateKey(); }
    const std::filesystem::path& folder() const { return folder_; }

    // The tunnel document the SDK would write for this lab.
    nlohmann::json document(const std::string& tunnelCidrs, const std::optional<WireGuardKey>& gatewayPublic = {}) const;

    static std::filesystem::path ipProgram();
    // `ip <words>` (fails the test when it fails and mustSucceed).
    CommandRunner::Result ip(const std::vector<std::string>& words, bool mustSucceed = true) const;
    // `ip netns exec <client> <program...>`.
    CommandRunner::Result inClient(const std::vector<std::string>& words) const;
    bool pingFromClient(const std::string& address) const;
    // Pids of the processes in the client namespace whose name is `name`.
    std::vector<pid_t> clientProcesses(const std::string& name) const;
    // What the engine may have left in the client namespace; empty when nothing.
    std::vector<std::string> clientLeftovers() const;

private:
    testsupport::NetnsPair namespaces_{"fw", "198.18.12"};
    std::string clientVeth_;
    std::filesystem::path folder_;
    WireGuardKey clientKey_ = WireGuardKey::generatePrivate();
    std::unique_ptr<testsupport::WireGuardGateway> gateway_;
};

} // namespace ferrowave::engine::testing
