#include "VPN/WorkspaceStatus.h"

namespace velmora {

std::optional<WorkspaceStatus> workspaceStatus(const platform::Notification& notification) {
    return notification.objectAs<WorkspaceStatus>();
}

} // namespace velmora
