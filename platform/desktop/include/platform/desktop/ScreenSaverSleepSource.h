#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/desktop/SleepWakeSource.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

class SystemBusWatcher;

// Stands where the workspace's screens-did-sleep and screens-did-wake notifications stood:
// the desktop session's screen saver on the session bus. Its ActiveChanged(true) is "screens
// did sleep", ActiveChanged(false) "screens did wake", heard from the owner of
// org.freedesktop.ScreenSaver (KDE, Xfce and others) or of org.gnome.ScreenSaver (GNOME
// Shell), and from no other peer. A service that announces one change on several object
// paths (KDE has two) is heard once: only a change of the active state is an event. Events
// are handed to the queue (the main queue unless told), in order. Without a session bus the
// source writes one line and stays silent.
class ScreenSaverSleepSource final : public SleepWakeSource {
public:
    // `address`: the bus at that address (tests); the session's bus otherwise
    // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
    explicit ScreenSaverSleepSource(std::optional<std::string> address = std::nullopt,
                                    QueuePtr queue = DispatchQueue::main());
    ~ScreenSaverSleepSource() override;

    bool start(Handler handler) override;

private:
    std::optional<std::string> address_;
    QueuePtr queue_;
    std::unique_ptr<SystemBusWatcher> watcher_;
};

} // namespace platform
