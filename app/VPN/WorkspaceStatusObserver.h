#pragma once

#include "Core/Logger/VPNWrapperLogger.h"
#include "VPN/WorkspaceStatusProvider.h"

#include "platform/desktop/SleepWakeSource.h"

#include <memory>

namespace velmora {

// Follows the machine's sleep, wake and power-off events (logind on Linux), keeps the
// workspace status and posts "workspaceStatusDidChange" with the new status as object on
// every event, also when the status already had that value. The screens' sleep and wake
// (the session's screen saver) are only logged. Protected data has no source here, so its
// lines are never written.
class WorkspaceStatusObserver final : public WorkspaceStatusProvider,
                                      public std::enable_shared_from_this<WorkspaceStatusObserver> {
public:
    using Status = WorkspaceStatus;

    // source: logind's merged with the session's screen saver when null; logger: the
    // application's logger when null.
    explicit WorkspaceStatusObserver(std::shared_ptr<platform::SleepWakeSource> source = nullptr,
                                     std::shared_ptr<VPNWrapperLogger> logger = nullptr);

    Status status() const override { return status_; }
    void startObserving();

    void workspaceWillSleep();
    void workspaceWillPowerOff();
    void workspaceDidWake();
    void screensDidSleep();
    void screensDidWake();

private:
    void set(Status status);

    std::shared_ptr<platform::SleepWakeSource> source_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    Status status_ = Status::awake;
};

} // namespace velmora
