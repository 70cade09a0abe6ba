// com.velmora.macos.sideload.ferrowaveTunnelProvider: the packet-tunnel provider program,
// started by the network-extension layer's packet-tunnel backend.
#include "TunnelProvider/PacketTunnelProvider.h"
#include "platform/NEProvider.h"
#include "platform/RunLoop.h"

#include <memory>

int main(int argc, char** argv) {
    platform::NEProvider::registerPacketTunnelProviderClass(
        [] { return std::make_shared<tunnelprovider::PacketTunnelProvider>(); });
    if (!platform::NEProvider::startSystemExtensionMode(argc, argv)) {
        return 2;
    }
    platform::RunLoop::run();  // ends when the tunnel has stopped or the backend has gone
    return 0;
}
