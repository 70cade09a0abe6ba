#pragma once

#include <atomic>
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
    ~NetlinkRouteWatcher();
    NetlinkRouteWatcher(const NetlinkRouteWatcher&) = delete;
    NetlinkRouteWatcher& operator=(const NetlinkRouteWatcher&) = delete;

    // Throws std::system_error when the netlink socket cannot be opened.
    void start(Handler handler);
    void stop();

    // The output interface of the kernel's route to a global destination, following
    // policy rules and split default routes; IPv4 first, then IPv6. Only a lookup:
    // nothing is sent. "" when there is no such route.
    static std::string defaultRouteInterface();

private:
    void loop();

    Handler handler_;
    int socket_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

} // namespace platform
