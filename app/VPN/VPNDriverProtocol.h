#pragma once

#include "VPN/VPNStatus.h"

namespace velmora {

// A tunnel driver as the status reducer sees it: only its current status.
class VPNDriverProtocol {
public:
    virtual ~VPNDriverProtocol() = default;
    virtual VPNStatus status() const = 0;
};

} // namespace velmora
