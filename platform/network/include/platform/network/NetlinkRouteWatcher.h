#pragma once

#include "platform/network/NetworkSnapshot.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// Stands where the network path monitor stood: rtnetlink tells of every change of
// links, addresses, routes and policy rules. The messages are only hints; the caller
// re-reads what it needs (for example the route lookup below). The handler runs on the
// watcher's own thread, once per batch of messages.
class NetlinkRouteWatcher {
public:
    using Handler = std::function<void()>;

    NetlinkRouteWatcher() = default;
    // Events are read from a socket the factory makes (a test makes it inside its own
    // network namespace); an empty factory means the default socket.
    explicit NetlinkRouteWatcher(NetlinkSocketFactory factory)
        : factory_(factory ? std::move(factory) : defaultNetlinkSocketFactory()) {}
    ~NetlinkRouteWatcher();
    NetlinkRouteWatcher(const NetlinkRouteWatcher&) = delete;
    NetlinkRouteWatcher& operator=(const NetlinkRouteWatcher&) = delete;

    // Throws std::system_error when the netlink socket cannot be opened.
    void start(Handler handler);
    void stop();
    bool isRunning() const { return thread_.joinable(); }

    // How often the watcher's thread has woken up since start: it sleeps in the kernel
    // until a message (or the stop) arrives, and nothing else wakes it.
    std::uint64_t wakeCount() const { return wakes_; }

    // The output interface of the kernel's route to a global destination, following
    // policy rules and split default routes; IPv4 first, then IPv6. Only a lookup:
    // nothing is sent. "" when there is no such route.
    static std::string defaultRouteInterface();

private:
    void loop();

    NetlinkSocketFactory factory_ = defaultNetlinkSocketFactory();
    Handler handler_;
    std::atomic<std::uint64_t> wakes_{0};
    int socket_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

} // namespace platform
