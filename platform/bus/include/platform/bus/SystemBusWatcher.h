#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace platform {

// A connection to the system bus (sd-bus) that hears signals on a thread of its own. The
// thread sleeps in poll() until the bus or the stop wakes it; there is no timer. Handlers
// run on that thread and may make calls on the same connection (`bus()`).
class SystemBusWatcher {
public:
    using SignalHandler = std::function<void(sd_bus_message* message)>;

    // The system bus, or the bus at `address` (tests run a private one). Throws
    // std::system_error when it cannot be reached.
    explicit SystemBusWatcher(std::optional<std::string> address = std::nullopt);

    // Connects *bus to the bus at the address as a client, or to the system bus without one.
    // Returns sd-bus's result; on failure *bus is released and null.
    static int open(sd_bus** bus, const std::optional<std::string>& address);
    ~SystemBusWatcher();
    SystemBusWatcher(const SystemBusWatcher&) = delete;
    SystemBusWatcher& operator=(const SystemBusWatcher&) = delete;

    // Before start(). Throws std::system_error when the bus refuses the match.
    void addSignalMatch(const std::string& sender, const std::string& path, const std::string& interface,
                        const std::string& member, SignalHandler handler);
    // A match rule in the bus's own syntax (for path_namespace and the like).
    void addMatch(const std::string& rule, SignalHandler handler);
    void start();
    void stop();

    // For calls made inside a handler (on the watcher's thread), or before start().
    sd_bus* bus() const { return bus_; }
    std::uint64_t wakeCount() const { return wakes_; }

private:
    void loop();

    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::vector<std::unique_ptr<SignalHandler>> handlers_;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> wakes_{0};
};

} // namespace platform
