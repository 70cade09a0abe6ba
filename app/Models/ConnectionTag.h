#pragma once

#include "ClientAPISDK/ServerProtocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// What an attempt's tag says: gateway identifier, technology and server host name.
// The tag is "<bundleId>|<technology identifier>|<hostname>"; the SDKs hand it back
// unchanged in every status of that tunnel.
struct ConnectionTag {
    std::optional<int64_t> bundleId;
    std::optional<clientapi::ServerProtocol> serverProtocol;
    std::optional<std::string> hostname;

    friend bool operator==(const ConnectionTag&, const ConnectionTag&) = default;
};

// Reads a tag back. An absent or empty tag reads as nothing at all; a part that is no
// decimal 64-bit integer or no technology identifier reads as absent; parts after the
// third are ignored.
ConnectionTag parseConnectionTag(const std::optional<std::string>& tag);

// The technology named by an identifier, compared exactly (no case folding, no trimming).
std::optional<clientapi::ServerProtocol> serverProtocol(const std::string& technologyIdentifier);

// The case name used in log texts: ikev2, tcp, udp, ferrowave, proxy, proxyThreatBlock.
const char* caseName(clientapi::ServerProtocol protocol);

} // namespace velmora
