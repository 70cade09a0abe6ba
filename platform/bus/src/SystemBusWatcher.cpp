/*
 * Connects to a bus through sd-bus, registers match callbacks and dispatches incoming messages to
 * them on one background thread. Matches go in first, then start() launches loop(), which
 * alternates between processing messages and sleeping in poll() on the bus descriptor and an
 * eventfd. stop() sets a flag, writes to the eventfd so the sleep ends, and joins the thread.
 */
#include "platform/bus/SystemBusWatcher.h"

#include "platform/base/SignalStack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace platform {

int SystemBusWatcher::open(sd_bus** bus, const std::optional<std::string>& address) {
    int r;
    if (address) {
        r = sd_bus_new(bus);
        if (r >= 0) r = sd_bus_set_address(*bus, address->c_str());
        // Must precede sd_bus_start: client mode makes sd-bus send the Hello call that gets the
        // connection its unique name.
        if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
        if (r >= 0) r = sd_bus_start(*bus);
    } else {
        r = sd_bus_open_system(bus);
    }
    if (r < 0) {
        // *bus has to be null on entry, as bus_ is, because a failed create leaves it untouched
        // and it would be released here.
        if (*bus) sd_bus_unref(*bus);
        *bus = nullptr;
    }
    return r;
}

SystemBusWatcher::SystemBusWatcher(std::optional<std::string> address) {
    int r = open(&bus_, address);
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), "system bus");
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SystemBusWatcher::~SystemBusWatcher() {
    // The thread uses both the connection and the eventfd, so it has to end before either is
    // released.
    stop();
    for (auto* slot : slots_) sd_bus_slot_unref(slot);
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (wake_ >= 0) ::close(wake_);
}

void SystemBusWatcher::addSignalMatch(const std::string& sender, const std::string& path, const std::string& interface,
                                      const std::string& member, SignalHandler handler) {
    // The callback keeps a raw pointer to the handler, so each one is allocated separately;
    // growing the vector then moves only the owning pointers.
    handlers_.push_back(std::make_unique<SignalHandler>(std::move(handler)));
    sd_bus_slot* slot = nullptr;
    // An empty string becomes null, which leaves that field out of the match.
    int r = sd_bus_match_signal(
        bus_, &slot, sender.empty() ? nullptr : sender.c_str(), path.empty() ? nullptr : path.c_str(),
        interface.empty() ? nullptr : interface.c_str(), member.empty() ? nullptr : member.c_str(),
        [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
            (*static_cast<SignalHandler*>(userdata))(message);
            // Zero lets sd-bus offer the same message to other matches too.
            return 0;
        },
        handlers_.back().get());
    if (r < 0) throw std::system_error(-r, std::generic_category(), "bus match");
    slots_.push_back(slot);
}

void SystemBusWatcher::addMatch(const std::string& rule, SignalHandler handler) {
    handlers_.push_back(std::make_unique<SignalHandler>(std::move(handler)));
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_match(
        bus_, &slot, rule.c_str(),
        [](sd_bus_message* message, void* userdata, sd_bus_error*) -> int {
            (*static_cast<SignalHandler*>(userdata))(message);
            return 0;
        },
        handlers_.back().get());
    if (r < 0) throw std::system_error(-r, std::generic_category(), "bus match");
    slots_.push_back(slot);
}

void SystemBusWatcher::start() {
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = platform::SignalStack::thread([this] { loop(); });
}

void SystemBusWatcher::stop() {
    if (!thread_.joinable()) return;
    // Set before the write, so the woken loop finds the flag already true.
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
    thread_.join();
}

void SystemBusWatcher::loop() {
    while (!stopping_) {
        // Handle everything queued first; then sleep until the bus has more.
        int r;
        do {
            // Handles at most one message per call, which lets a stop take effect between
            // messages.
            r = sd_bus_process(bus_, nullptr);
        } while (r > 0 && !stopping_);
        if (r < 0 || stopping_) return;  // the bus went away: nothing more will come
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
        uint64_t usec = 0;
        int timeout = -1;
        // sd-bus asks for a timeout only while a call of ours waits for its reply.
        if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000;
            // usec is an absolute monotonic time, and poll() wants milliseconds from now. Rounding
            // up turns 500 µs left into (500 + 999) / 1000 = 1 ms; rounding down would give 0 and
            // spin until the deadline. A deadline already past gives 0.
            timeout = usec > nowUs ? static_cast<int>(std::min<uint64_t>((usec - nowUs + 999) / 1000, INT32_MAX)) : 0;
        }
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        ++wakes_;
    }
}

} // namespace platform
