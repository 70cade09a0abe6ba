#pragma once

#include "platform/ipc/IpcConnection.h"

#include <sys/un.h>

#include <optional>
#include <string>

namespace platform::ipcsocket {

// The kernel's credentials of the peer of a connected Unix socket.
std::optional<PeerCredentials> peerCredentials(int fd);
// Fills a sockaddr_un; false when the path does not fit.
bool makeAddress(const std::string& path, ::sockaddr_un& address);

} // namespace platform::ipcsocket
