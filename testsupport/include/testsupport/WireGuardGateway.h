#pragma once

#include "FerrowaveEngine/WireGuardGoProcess.h"
#include "FerrowaveEngine/WireGuardKey.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// A Ferrowave gateway, as root: wireguard-go with a key made now, inside a network
// namespace, its interface "wg0" holding the gateway's inner address and listening on
// UDP 51820. setPeer() admits one client key at a time. Stopped in the destructor.
class WireGuardGateway {
public:
    struct Options {
        std::filesystem::path folder;   // private runtime files
        std::string networkNamespace;
        std::string innerAddress;       // with its prefix length, e.g. "10.6.12.1/24"
    };
    static constexpr int listenPort = 51820;

    explicit WireGuardGateway(Options options);
    ~WireGuardGateway();
    WireGuardGateway(const WireGuardGateway&) = delete;
    WireGuardGateway& operator=(const WireGuardGateway&) = delete;

    // Replaces the peer: the client's public key and the one inner address it may use.
    void setPeer(const ferrowave::engine::WireGuardKey& clientPublicKey, const std::string& allowedAddress);
    const ferrowave::engine::WireGuardKey& privateKey() const { return key_; }
    ferrowave::engine::WireGuardKey publicKey() const { return key_.publicKey(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }

private:
    Options options_;
    ferrowave::engine::WireGuardKey key_ = ferrowave::engine::WireGuardKey::generatePrivate();
    std::unique_ptr<ferrowave::engine::WireGuardGoProcess> process_;
};

} // namespace testsupport
