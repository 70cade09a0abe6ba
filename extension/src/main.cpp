// com.velmora.macos.sideload.ferrowaveTunnelProvider: the packet-tunnel provider program,
// started by the network-extension layer's packet-tunnel backend.
#include "TunnelProvider/PacketTunnelProvider.h"
#include "platform/tunnels/NEProvider.h"
#include "platform/base/PlatformLog.h"
#include "platform/concurrency/RunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    // VELMORA_FERROWAVE_DEBUG=1 adds the debug lines (where the time of a connect goes) to
    // the ones on standard error.
    if (const char* debug = std::getenv("VELMORA_FERROWAVE_DEBUG"); debug && std::strcmp(debug, "1") == 0) {
        platform::PlatformLog::setHandler([](platform::PlatformLog::Level, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        });
    }
    platform::NEProvider::registerPacketTunnelProviderClass(
        [] { return std::make_shared<tunnelprovider::PacketTunnelProvider>(); });
    if (!platform::NEProvider::startSystemExtensionMode(argc, argv)) {
        return 2;
    }
    platform::RunLoop::run();  // ends when the tunnel has stopped or the backend has gone
    return 0;
}
