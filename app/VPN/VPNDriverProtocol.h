#pragma once

#include "VPN/VPNConfig.h"
#include "VPN/VPNError.h"
#include "VPN/VPNStatus.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class VPNDriverDelegate;

// One tunnel technology's driver as the facade drives it. Only what has a caller is
// declared here; each driver keeps its SDK's details to itself.
class VPNDriverProtocol {
public:
    // A failure handed to a profile callback; null when the SDK gave no reason.
    using FailureCompletion = std::function<void(std::exception_ptr error)>;

    virtual ~VPNDriverProtocol() = default;

    // Held weakly: the facade sets itself.
    virtual std::shared_ptr<VPNDriverDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<VPNDriverDelegate> delegate) = 0;

    virtual VPNStatus status() const = 0;
    // The system profile's display name, for log lines; none when the driver has none.
    virtual std::optional<std::string> profileName() const = 0;

    // Either callback may be empty.
    virtual void createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) = 0;
    virtual void connect(const VPNConfig& config) = 0;
    virtual void disconnect(bool disableOnDemand) = 0;
    virtual void isProfileSet(std::function<void(bool)> completion) = 0;
    virtual void deletePassword() = 0;
    virtual void deleteProfile() = 0;
};

// What a driver reports back. didChangeStatus comes on the main queue; a failed attempt
// may be reported on any queue, with the reason when the driver knows it.
class VPNDriverDelegate {
public:
    virtual ~VPNDriverDelegate() = default;
    virtual void driverDidChangeStatus(VPNDriverProtocol& driver, const VPNStatus& status) = 0;
    virtual void driverDidFailToConnect(VPNDriverProtocol& driver, std::optional<VPNError> error) = 0;
};

// The facade's one observer (the connection manager): the merged status and failed
// attempts, both on the main queue.
class VPNStatusObserver {
public:
    virtual ~VPNStatusObserver() = default;
    virtual void vpnStatusDidChange(const VPNStatus& status) = 0;
    virtual void vpnDidFailToConnect(std::optional<VPNError> error) = 0;
};

// The text of a failure handed to a callback: a VPNError's own description, another
// exception's message, "Unknown error" without one.
std::string failureDescription(const std::exception_ptr& error);

} // namespace velmora
