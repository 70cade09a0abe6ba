#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/network/NetlinkRouteWatcher.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

namespace alwayson {

// Publishes the name of the interface that carries the default route: once at start
// and after every change of links, addresses, routes or policy rules ("" without a
// route). A burst of changes gives one lookup; equal names in a row are delivered again.
class InterfaceNameMonitor : public std::enable_shared_from_this<InterfaceNameMonitor> {
public:
    using Handler = std::function<void(const std::string& name)>;
    using Lookup = std::function<std::string()>;

    static std::shared_ptr<InterfaceNameMonitor> make(platform::QueuePtr queue, Handler handler,
                                                      Lookup lookup = &platform::NetlinkRouteWatcher::defaultRouteInterface);
    ~InterfaceNameMonitor();

    void start();
    void stop();
    // Other watchers of the same changes in this process (the network-state feeder) share
    // this one rtnetlink socket: the listener runs on the watcher's thread for every batch.
    void addChangeListener(std::function<void()> listener);

private:
    InterfaceNameMonitor(platform::QueuePtr queue, Handler handler, Lookup lookup)
        : queue_(std::move(queue)), handler_(std::move(handler)), lookup_(std::move(lookup)) {}
    void changed();

    platform::QueuePtr queue_;
    Handler handler_;
    Lookup lookup_;
    platform::NetlinkRouteWatcher watcher_;
    std::atomic<bool> pending_{false};
    std::mutex listenersMutex_;
    std::vector<std::function<void()>> listeners_;
};

} // namespace alwayson
