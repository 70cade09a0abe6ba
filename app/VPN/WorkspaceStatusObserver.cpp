#include "VPN/WorkspaceStatusObserver.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include "Core/NotificationNames.h"

#include "platform/desktop/MergedSleepWakeSource.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/desktop/ScreenSaverSleepSource.h"

namespace velmora {

WorkspaceStatusObserver::WorkspaceStatusObserver(std::shared_ptr<platform::SleepWakeSource> source,
                                                 std::shared_ptr<VPNWrapperLogger> logger)
    : source_(source ? std::move(source)
                     : std::make_shared<platform::MergedSleepWakeSource>(std::vector<std::shared_ptr<platform::SleepWakeSource>>{
                           std::make_shared<platform::LogindSleepWakeSource>(),
                           std::make_shared<platform::ScreenSaverSleepSource>()})),
      logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

void WorkspaceStatusObserver::startObserving() {
    std::weak_ptr<WorkspaceStatusObserver> weak = weak_from_this();
    source_->start([weak](platform::SleepWakeSource::Event event) {
        auto self = weak.lock();
        if (!self) return;
        switch (event) {
        case platform::SleepWakeSource::Event::willSleep: self->workspaceWillSleep(); break;
        case platform::SleepWakeSource::Event::willPowerOff: self->workspaceWillPowerOff(); break;
        case platform::SleepWakeSource::Event::didWake: self->workspaceDidWake(); break;
        case platform::SleepWakeSource::Event::screensDidSleep: self->screensDidSleep(); break;
        case platform::SleepWakeSource::Event::screensDidWake: self->screensDidWake(); break;
        }
    });
}

void WorkspaceStatusObserver::workspaceWillSleep() {
    logger_->info("[WorkspaceStatusObserver] Workspace is going to sleep");
    set(Status::asleep);
}

void WorkspaceStatusObserver::workspaceWillPowerOff() {
    logger_->info("[WorkspaceStatusObserver] Workspace is going to power off (or logout)");
    set(Status::powerOff);
}

void WorkspaceStatusObserver::workspaceDidWake() {
    logger_->info("[WorkspaceStatusObserver] Workspace did wake");
    set(Status::awake);
}

// The screens do not change the workspace status: a locked or blanked screen still runs
// its tunnels. (On macOS the wake also wrote whether protected data is available; that has
// no counterpart here.)
void WorkspaceStatusObserver::screensDidSleep() { logger_->info("[WorkspaceStatusObserver] Screen did sleep"); }

void WorkspaceStatusObserver::screensDidWake() { logger_->info("[WorkspaceStatusObserver] Screen did wake"); }

void WorkspaceStatusObserver::set(Status status) {
    status_ = status;
    platform::NotificationCenter::defaultCenter().post(NotificationName::workspaceStatusDidChange, status);
}

} // namespace velmora
