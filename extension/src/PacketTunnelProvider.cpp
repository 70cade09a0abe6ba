/*
 * Builds the final provider class through the base constructor, which makes the engine.
 */
#include "TunnelProvider/PacketTunnelProvider.h"

namespace tunnelprovider {

PacketTunnelProvider::PacketTunnelProvider() : VAOmbrelTunnelProvider() {}

} // namespace tunnelprovider
