#pragma once

#include "Core/LogFileSettingsStorable.h"
#include "Core/Logger/LogFileSink.h"

#include "platform/concurrency/DispatchQueue.h"

#include <memory>
#include <mutex>

namespace velmora {

// Rolls a log file that has been in use for more than a day, also across restarts (the
// file's start is kept in the settings). The check runs on the main queue a debounce
// interval after the last message of a burst; messages come from any thread, and there
// is never more than one pending check.
class LogFileRoller : public std::enable_shared_from_this<LogFileRoller> {
public:
    static constexpr double maximumFileAge = 86400;

    LogFileRoller(std::shared_ptr<LogFileSink> fileLogger, std::shared_ptr<LogFileSettingsStorable> logSettings,
                  double debounceInterval = 5.0, platform::QueuePtr queue = platform::DispatchQueue::main());

    double debounceInterval() const { return debounceInterval_; }
    const std::shared_ptr<LogFileSink>& fileLogger() const { return fileLogger_; }

    // Moves the pending check to the debounce interval from now.
    void scheduleRollCheck();
    // Rolls when the current file was begun more than 86400 seconds ago.
    void rollIfNeeded();
    bool hasPendingCheck() const;
    // Drops the pending check, if any.
    void cancelPendingCheck();

private:
    // With mutex_ held.
    void armPendingCheck(platform::Duration delay);
    void pendingCheckFired();

    std::shared_ptr<LogFileSink> fileLogger_;
    std::shared_ptr<LogFileSettingsStorable> logSettings_;
    double debounceInterval_;
    platform::Duration debounce_;
    platform::QueuePtr queue_;

    mutable std::mutex mutex_;
    platform::WorkItemPtr pendingRequestWorkItem_;
    platform::Uptime deadline_{};
};

} // namespace velmora
