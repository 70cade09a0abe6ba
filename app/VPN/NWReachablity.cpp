#include "VPN/NWReachablity.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

namespace velmora {

std::shared_ptr<NWReachablity> NWReachablity::make(MonitorFactory factory, std::shared_ptr<VPNWrapperLogger> logger) {
    return std::shared_ptr<NWReachablity>(new NWReachablity(std::move(factory), std::move(logger)));
}

NWReachablity::NWReachablity(MonitorFactory factory, std::shared_ptr<VPNWrapperLogger> logger)
    : factory_(factory ? std::move(factory)
                       : MonitorFactory([](platform::QueuePtr queue) { return platform::NetworkPathMonitor::make(std::move(queue)); })),
      logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()),
      monitorQueue_(platform::DispatchQueue::makeSerial("monitor")) {}

NWReachablity::~NWReachablity() {
    for (auto& monitor : monitors_) monitor->cancel();
}

std::uint64_t NWReachablity::wakeCount() const {
    std::uint64_t count = 0;
    for (const auto& monitor : monitors_) count += monitor->wakeCount();
    return count;
}

bool NWReachablity::isReachable(const platform::NetworkPathMonitor::Path& path, VPNWrapperLogger& logger) {
    logger.info("[NWPath] Network path: " + path.description());
    for (const auto& interface : path.availableInterfaces)
        if (interface.kind != platform::LinkClassifier::Kind::none) return true;
    return false;
}

bool NWReachablity::startListening() {
    auto monitor = factory_(monitorQueue_);
    std::weak_ptr<NWReachablity> weak = weak_from_this();
    auto logger = logger_;
    // The path is judged on the monitor's queue; the status goes on to the main queue.
    bool started = monitor->start([weak, logger](const platform::NetworkPathMonitor::Path& path) {
        auto status = isReachable(path, *logger) ? ReachabilityStatus::reachable(NetworkInterface::ethernetOrWiFi)
                                                 : ReachabilityStatus::notReachable();
        platform::DispatchQueue::main()->async([weak, status] {
            auto self = weak.lock();
            if (!self) return;
            self->status_ = status;
            if (self->listener_) self->listener_(status);
        });
    });
    if (!started) return false;
    monitors_.push_back(std::move(monitor));
    return true;
}

} // namespace velmora
