#pragma once

#include "platform/tunnels/NEPacketTunnelProvider.h"

#include <functional>
#include <memory>

namespace platform {

// The host side of a provider program: it registers the program's provider class and
// serves the packet-tunnel backend on the socket that the backend passed in
// ("--control-fd <n>"), and hands the provider the tunnel slot it was started with
// ("--tunnel-slot <i>", NETunnelSlots) and the tunnel's owner that the start names. The provider is made when serving begins, and the commands are
// handed to it on the thread that reads them, in the order they came; the program runs the
// main queue (RunLoop::run) and ends when the tunnel has stopped or the backend has gone away.
class NEProvider {
public:
    using Factory = std::function<std::shared_ptr<NEPacketTunnelProvider>()>;

    static void registerPacketTunnelProviderClass(Factory factory);
    // Starts serving; false (with a line on standard error) when the arguments name no
    // usable control socket or no provider class is registered.
    static bool startSystemExtensionMode(int argc, char** argv);
};

} // namespace platform
