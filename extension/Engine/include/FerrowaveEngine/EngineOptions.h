#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace ferrowave::engine {

// How the engine runs a tunnel; the defaults suit the provider program.
struct EngineOptions {
    std::filesystem::path wireguardGo;   // empty: "wireguard-go" from the PATH
    std::string interfaceName;           // empty: the first free "ferrowave<N>"
    std::filesystem::path runtimeFolder; // empty: a fresh folder under the program's runtime folder
    int mtu = 1420;
    // The tunnel's own routing table and rule priorities: another tunnel's are never these
    // (the tunnel service gives each provider a slot of its own, NETunnelSlots).
    unsigned routingTable = 51820;       // also the mark on wireguard-go's own packets
    unsigned rulePriority = 5200;        // the first of the tunnel's priorities
    std::optional<uid_t> owner;          // the only user whose traffic the rules take; none: everyone's
    std::string engineLogLevel = "error";
    std::chrono::milliseconds socketTimeout{5000};     // wireguard-go start → its answer on the control socket
    std::chrono::milliseconds handshakeTimeout{15000}; // configured → first handshake
    std::chrono::milliseconds connectingPollFirst{1};  // handshake checks while connecting: the first gaps,
    std::chrono::milliseconds connectingPoll{20};      // growing with the wait up to this one
    std::chrono::milliseconds connectedPoll{1000};     // checks once connected
    std::chrono::seconds staleHandshake{180};          // older than this: reasserting
    std::chrono::milliseconds stopGrace{3000};         // SIGTERM → SIGKILL
};

} // namespace ferrowave::engine
