/*
 * Turns the login manager's sleep and shutdown signals on the system bus into willSleep, didWake
 * and willPowerOff events. start() registers both signal matches on a SystemBusWatcher before
 * starting it, and each callback reads one boolean and passes the event to the handler through the
 * queue given at construction. The watcher is stored only after it has started, so watcher_
 * doubles as the started flag and a failed start can be tried again.
 */
#include "platform/desktop/SleepWakeSource.h"

#include "platform/base/PlatformLog.h"
#include "platform/bus/SystemBusWatcher.h"

#include <systemd/sd-bus.h>

namespace platform {

LogindSleepWakeSource::LogindSleepWakeSource(std::optional<std::string> address, QueuePtr queue)
    : address_(std::move(address)), queue_(std::move(queue)) {}

LogindSleepWakeSource::~LogindSleepWakeSource() {
    if (watcher_) watcher_->stop();
}

std::uint64_t LogindSleepWakeSource::wakeCount() const { return watcher_ ? watcher_->wakeCount() : 0; }

bool LogindSleepWakeSource::start(Handler handler) {
    if (watcher_) return true;
    auto queue = queue_;
    auto deliver = [queue, handler](Event event) { queue->async([handler, event] { handler(event); }); };
    try {
        auto watcher = std::make_unique<SystemBusWatcher>(address_);
        const std::string sender = "org.freedesktop.login1", path = "/org/freedesktop/login1",
                          interface = "org.freedesktop.login1.Manager";
        watcher->addSignalMatch(sender, path, interface, "PrepareForSleep", [deliver](sd_bus_message* m) {
            // sd-bus stores a "b" value in a full int, so a bool here would be overrun.
            int starting = 0;
            if (sd_bus_message_read(m, "b", &starting) < 0) return;
            deliver(starting ? Event::willSleep : Event::didWake);
        });
        watcher->addSignalMatch(sender, path, interface, "PrepareForShutdown", [deliver](sd_bus_message* m) {
            int starting = 0;
            if (sd_bus_message_read(m, "b", &starting) < 0) return;
            // A false argument reports nothing, unlike sleep, where false means the machine woke.
            if (starting) deliver(Event::willPowerOff);
        });
        watcher->start();
        watcher_ = std::move(watcher);
        return true;
    } catch (const std::exception& e) {
        PlatformLog::info(std::string("[SleepWakeSource] No system bus, sleep and wake will not be observed: ") + e.what());
        return false;
    }
}

} // namespace platform
