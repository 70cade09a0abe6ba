#pragma once

#include "platform/NEPacketTunnelProvider.h"

#include <functional>
#include <memory>

namespace platform {

// The host side of a provider program: it registers the program's provider class and
// serves the packet-tunnel backend on the socket that the backend passed in
// ("--control-fd <n>"). Commands are handed to the provider on the main queue; the
// program then runs the main queue (RunLoop::run) and ends when the tunnel has stopped
// or the backend has gone away.
class NEProvider {
public:
    using Factory = std::function<std::shared_ptr<NEPacketTunnelProvider>()>;

    static void registerPacketTunnelProviderClass(Factory factory);
    // Starts serving; false (with a line on standard error) when the arguments name no
    // usable control socket or no provider class is registered.
    static bool startSystemExtensionMode(int argc, char** argv);
};

} // namespace platform
