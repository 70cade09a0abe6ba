/*
 * Turns the screen saver signals of the session bus into screensDidSleep and screensDidWake
 * events. start finds the bus address and installs one callback for two services on a
 * SystemBusWatcher. The callback runs on the watcher's thread, drops repeats and passes changes to
 * the handler on queue_.
 */
#include "platform/desktop/ScreenSaverSleepSource.h"

#include "platform/base/PlatformLog.h"
#include "platform/bus/SystemBusWatcher.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace platform {

namespace {

// An empty variable counts as unset. With XDG_RUNTIME_DIR at /run/user/1000 the fallback is
// "unix:path=/run/user/1000/bus".
std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::string(address);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::string("unix:path=") + runtime + "/bus";
    }
    return std::nullopt;
}

} // namespace

ScreenSaverSleepSource::ScreenSaverSleepSource(std::optional<std::string> address, QueuePtr queue)
    : address_(std::move(address)), queue_(std::move(queue)) {}

ScreenSaverSleepSource::~ScreenSaverSleepSource() {
    if (watcher_) watcher_->stop();
}

bool ScreenSaverSleepSource::start(Handler handler) {
    // A second start keeps the first handler; the new one is dropped.
    if (watcher_) return true;
    const auto address = address_ ? address_ : sessionBusAddress();
    if (!address) {
        PlatformLog::info("[ScreenSaverSleepSource] No session bus, the screens' sleep and wake will not be observed");
        return false;
    }
    auto queue = queue_;
    // Touched on the watcher's thread only, where every signal of the bus is handled.
    auto lastActive = std::make_shared<std::optional<bool>>();
    // Both matches get a copy of this callback, and the shared lastActive lets them drop a change
    // that both services announce. It starts empty, so the first signal passes whatever its value.
    auto onActiveChanged = [queue, handler, lastActive](sd_bus_message* m) {
        int active = 0;
        if (sd_bus_message_read(m, "b", &active) < 0) return;
        if (*lastActive == (active != 0)) return;
        *lastActive = active != 0;
        const Event event = active ? Event::screensDidSleep : Event::screensDidWake;
        // The block holds its own copy of the handler and nothing of this object, so it can still
        // run after the source is gone.
        queue->async([handler, event] { handler(event); });
    };
    try {
        auto watcher = std::make_unique<SystemBusWatcher>(address);
        // Matched on the services' own names: another peer's signal of the same shape is not heard.
        watcher->addSignalMatch("org.freedesktop.ScreenSaver", "", "org.freedesktop.ScreenSaver", "ActiveChanged",
                                onActiveChanged);
        watcher->addSignalMatch("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                                onActiveChanged);
        watcher->start();
        // Kept only once start has succeeded, so a failed attempt leaves watcher_ empty and start
        // can be called again.
        watcher_ = std::move(watcher);
        return true;
    } catch (const std::exception& e) {
        PlatformLog::info(std::string("[ScreenSaverSleepSource] No session bus, the screens' sleep and wake will not be observed: ") +
                          e.what());
        return false;
    }
}

} // namespace platform
