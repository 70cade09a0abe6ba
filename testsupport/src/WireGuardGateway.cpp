/*
 * Runs a userspace WireGuard endpoint inside a network namespace. The constructor starts
 * wireguard-go, gives it a key and port over its control socket and brings the interface up;
 * setPeer() then names the client it talks to.
 */
#include "testsupport/WireGuardGateway.h"

#include "testsupport/Command.h"

#include "FerrowaveEngine/CommandRunner.h"
#include "FerrowaveEngine/UapiClient.h"

#include <stdexcept>

namespace testsupport {

using ferrowave::engine::CommandRunner;

WireGuardGateway::WireGuardGateway(Options options) : options_(std::move(options)) {
    auto program = CommandRunner::findExecutable("wireguard-go");
    if (!program) throw std::runtime_error("wireguard-go is not installed");
    ferrowave::engine::WireGuardGoProcess::Options processOptions;
    processOptions.executable = *program;
    processOptions.interfaceName = "wg0";
    processOptions.runtimeFolder = options_.folder / "gateway-run";
    processOptions.networkNamespace = "/run/netns/" + options_.networkNamespace;
    process_ = std::make_unique<ferrowave::engine::WireGuardGoProcess>(processOptions);
    process_->start();
    // The socket is served by the running process, so key and port can be set only after start().
    std::string lines = "private_key=" + key_.hex() + "\nlisten_port=" + std::to_string(listenPort);
    ferrowave::engine::UapiClient(process_->socketPath()).set(lines);
    Command::check({"ip", "-n", options_.networkNamespace, "addr", "add", options_.innerAddress, "dev", "wg0"});
    Command::check({"ip", "-n", options_.networkNamespace, "link", "set", "wg0", "up"});
}

WireGuardGateway::~WireGuardGateway() {
    if (process_) process_->stop();
}

void WireGuardGateway::setPeer(const ferrowave::engine::WireGuardKey& clientPublicKey, const std::string& allowedAddress) {
    // replace_peers drops the peers set earlier, so one client is known at a time. The allowed-ips
    // lines follow public_key because they apply to the peer it names.
    std::string lines = "replace_peers=true\npublic_key=" + clientPublicKey.hex() +
                        "\nreplace_allowed_ips=true\nallowed_ip=" + allowedAddress;
    ferrowave::engine::UapiClient(process_->socketPath()).set(lines);
}

} // namespace testsupport
