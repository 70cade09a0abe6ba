#pragma once

#include "platform/concurrency/NotificationCenter.h"

#include <optional>

namespace velmora {

// Whether the Mac is awake. The workspace observer publishes it as WorkspaceStatusObserver::Status.
enum class WorkspaceStatus { awake, asleep, powerOff };

// The status carried as the object of workspaceStatusDidChange; nothing for another object.
std::optional<WorkspaceStatus> workspaceStatus(const platform::Notification& notification);

} // namespace velmora
