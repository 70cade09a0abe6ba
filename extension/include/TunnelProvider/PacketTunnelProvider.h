#pragma once

#include "TunnelProvider/VAOmbrelTunnelProvider.h"

namespace tunnelprovider {

// The program's provider class: everything is the base class's.
class PacketTunnelProvider final : public VAOmbrelTunnelProvider {
public:
    PacketTunnelProvider();
};

} // namespace tunnelprovider
