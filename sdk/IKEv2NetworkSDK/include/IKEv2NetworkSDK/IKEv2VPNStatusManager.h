#pragma once

#include "IKEv2NetworkSDK/IKEv2VPNManagerStatus.h"
#include "TunnelKit/PointerArray.h"

#include <memory>
#include <mutex>
#include <optional>

namespace ikev2 {

class IKEv2VPNManagerStatusObserver {
public:
    virtual ~IKEv2VPNManagerStatusObserver() = default;
    virtual void ikev2VPNManagerStatusDidChange(const IKEv2VPNManagerStatus& status) = 0;
};

// Observers that take the status as an IKEv2VPNManagerStatusObject.
class IKEv2VPNManagerStatusRuntimeObserver {
public:
    virtual ~IKEv2VPNManagerStatusRuntimeObserver() = default;
    virtual void ikev2VPNManagerStatusDidChangeWithStatus(const std::shared_ptr<IKEv2VPNManagerStatusObject>& status) = 0;
};

// The current status and both observer lists (held weakly). A new status is stored at
// once; observers hear of it on the main queue, in order, never under the SDK's locks.
class IKEv2VPNStatusManager {
public:
    IKEv2VPNManagerStatus status() const;
    void setStatus(const IKEv2VPNManagerStatus& status);
    void add(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer);
    void remove(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer);
    void addRuntime(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer);
    void removeRuntime(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer);
    bool hasRuntimeObservers() const;

private:
    mutable std::mutex mutex_;
    IKEv2VPNManagerStatus status_;
    tunnelkit::PointerArray<IKEv2VPNManagerStatusObserver> observers_;
    std::optional<tunnelkit::PointerArray<IKEv2VPNManagerStatusRuntimeObserver>> runtimeObservers_;
};

} // namespace ikev2
