#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class SystemBusWatcher;

// Stands where the workspace's sleep, wake and power-off notifications stood: logind's
// PrepareForSleep(true) is "will sleep", PrepareForSleep(false) "did wake",
// PrepareForShutdown(true) "will power off" (also at log-out of the seat's session).
// Events are handed to the main queue, in order. Without a system bus the source writes one
// line and stays silent. The screens' sleep and wake come from the session's screen saver
// instead (ScreenSaverSleepSource); protected data has no source on Linux.
class SleepWakeSource {
public:
    enum class Event { willSleep, didWake, willPowerOff, screensDidSleep, screensDidWake };
    using Handler = std::function<void(Event)>;

    virtual ~SleepWakeSource() = default;
    // The handler runs on the main queue. False when nothing will ever be heard.
    virtual bool start(Handler handler) = 0;
};

class LogindSleepWakeSource final : public SleepWakeSource {
public:
    // `address`: a private bus for tests; the system bus otherwise.
    explicit LogindSleepWakeSource(std::optional<std::string> address = std::nullopt, QueuePtr queue = DispatchQueue::main());
    ~LogindSleepWakeSource() override;

    bool start(Handler handler) override;
    std::uint64_t wakeCount() const;

private:
    std::optional<std::string> address_;
    QueuePtr queue_;
    std::unique_ptr<SystemBusWatcher> watcher_;
};

} // namespace platform
