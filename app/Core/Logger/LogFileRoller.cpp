#include "Core/Logger/LogFileRoller.h"

namespace velmora {

LogFileRoller::LogFileRoller(std::shared_ptr<LogFileSink> fileLogger,
                             std::shared_ptr<LogFileSettingsStorable> logSettings, double debounceInterval,
                             platform::QueuePtr queue)
    : fileLogger_(std::move(fileLogger)),
      logSettings_(std::move(logSettings)),
      debounceInterval_(debounceInterval),
      debounce_(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(debounceInterval))),
      queue_(std::move(queue)) {}

// Every message pushes the deadline back; the one scheduled work item, when it wakes
// before the deadline, is replaced by one for the rest of the time. So a burst leaves
// exactly one pending check, due the debounce interval after its last message, without
// queueing a timer per message.
void LogFileRoller::scheduleRollCheck() {
    const auto deadline = platform::Clock::shared()->uptime() + debounce_;
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    if (!pendingRequestWorkItem_) armPendingCheck(debounce_);
}

void LogFileRoller::armPendingCheck(platform::Duration delay) {
    auto item = platform::DispatchWorkItem::make([self = shared_from_this()] { self->pendingCheckFired(); });
    if (pendingRequestWorkItem_) pendingRequestWorkItem_->cancel();
    pendingRequestWorkItem_ = item;
    queue_->asyncAfter(delay, item);
}

void LogFileRoller::pendingCheckFired() {
    {
        std::lock_guard lock(mutex_);
        const auto now = platform::Clock::shared()->uptime();
        if (now < deadline_) {
            armPendingCheck(deadline_ - now);
            return;
        }
        pendingRequestWorkItem_.reset();
    }
    rollIfNeeded();
}

bool LogFileRoller::hasPendingCheck() const {
    std::lock_guard lock(mutex_);
    return pendingRequestWorkItem_ != nullptr;
}

void LogFileRoller::cancelPendingCheck() {
    std::lock_guard lock(mutex_);
    if (pendingRequestWorkItem_) pendingRequestWorkItem_->cancel();
    pendingRequestWorkItem_.reset();
}

void LogFileRoller::rollIfNeeded() {
    const double now = platform::Clock::shared()->secondsSince1970();
    if (now - logSettings_->logFileRollingTimestamp() > maximumFileAge) fileLogger_->rollLogFile();
}

} // namespace velmora
