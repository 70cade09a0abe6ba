#pragma once

#include "VPN/Reachability.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/network/NetworkPathMonitor.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// The reachability monitor over the machine's network path (rtnetlink): reachable while a
// Wi-Fi or wired link is up and running with a global address, not reachable otherwise.
// Paths are read on the serial queue "monitor"; the status and the listener live on the
// main queue, and a status is delivered only when the path changed (never `unknown`).
class NWReachablity final : public Reachability, public std::enable_shared_from_this<NWReachablity> {
public:
    // Makes the path monitor of one start (tests point it at a namespace of their own).
    using MonitorFactory = std::function<std::shared_ptr<platform::NetworkPathMonitor>(platform::QueuePtr queue)>;

    // logger: the application's logger; the shared one when null.
    static std::shared_ptr<NWReachablity> make(MonitorFactory factory = nullptr, std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    ~NWReachablity() override;

    bool startListening() override;
    void setListener(Listener listener) override { listener_ = std::move(listener); }
    ReachabilityStatus status() const override { return status_; }

    // The reachability test of one path; writes the "[NWPath] Network path: " line.
    static bool isReachable(const platform::NetworkPathMonitor::Path& path, VPNWrapperLogger& logger);

    // For the idle check: how often the monitors' threads have woken.
    std::uint64_t wakeCount() const;

private:
    NWReachablity(MonitorFactory factory, std::shared_ptr<VPNWrapperLogger> logger);

    MonitorFactory factory_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    platform::QueuePtr monitorQueue_;
    std::vector<std::shared_ptr<platform::NetworkPathMonitor>> monitors_;
    Listener listener_;
    ReachabilityStatus status_;
};

} // namespace velmora
