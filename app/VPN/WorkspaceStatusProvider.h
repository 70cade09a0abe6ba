#pragma once

#include "VPN/WorkspaceStatus.h"

namespace velmora {

class WorkspaceStatusProvider {
public:
    virtual ~WorkspaceStatusProvider() = default;
    virtual WorkspaceStatus status() const = 0;
};

} // namespace velmora
