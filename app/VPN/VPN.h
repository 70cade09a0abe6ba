#pragma once

#include "Models/VPNCredentials.h"
#include "VPN/VPNDriverProtocol.h"
#include "Models/VPNProtocolProvider.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include <functional>
#include <memory>

namespace velmora {

// The driver facade: the only object the connector and the connection helper talk to.
// It routes each attempt to the driver of its technology after switching off whichever
// other tunnel is up, creates the system profiles, names the driver a disconnect
// addresses, and merges the three drivers' reports into the one status its observer sees.
class VPN final : public VPNDriverDelegate, public std::enable_shared_from_this<VPN> {
public:
    // Installs the logger as the connection control's logger (also when it is null) and
    // makes the facade the delegate of the three drivers.
    static std::shared_ptr<VPN> make(std::shared_ptr<VPNDriverProtocol> ikeDriver,
                                     std::shared_ptr<VPNDriverProtocol> openVPNDriver,
                                     std::shared_ptr<VPNDriverProtocol> ferrowaveDriver,
                                     std::shared_ptr<VPNProtocolProvider> protocolProvider,
                                     std::shared_ptr<VPNWrapperLogger> logger);

    void setStatusObserver(std::weak_ptr<VPNStatusObserver> observer) { statusObserver_ = std::move(observer); }
    std::shared_ptr<VPNStatusObserver> statusObserver() const { return statusObserver_.lock(); }

    // Connects with the driver of the configuration's technology. A proxy technology
    // never reaches here from the connector; should one come, nothing is connected.
    void connect(const VPNConfig& config);
    // The IKEv2 profile, then the Ferrowave one; stops at the first failure. Callbacks
    // are not called once the facade is gone.
    void createProfile(const VPNCredentials& credentials, std::function<void()> onSuccess,
                       VPNDriverProtocol::FailureCompletion onFailure);
    // True only when both the IKEv2 and the Ferrowave profile are installed.
    void isProfileSet(std::function<void(bool)> completion);

    // The first driver connected or connecting, else the driver of the preferred protocol.
    std::shared_ptr<VPNDriverProtocol> currentDriver() const;

    const std::shared_ptr<VPNDriverProtocol>& ikeDriver() const { return ikeDriver_; }
    const std::shared_ptr<VPNDriverProtocol>& openVPNDriver() const { return openVPNDriver_; }
    const std::shared_ptr<VPNDriverProtocol>& ferrowaveDriver() const { return ferrowaveDriver_; }

    void driverDidChangeStatus(VPNDriverProtocol& driver, const VPNStatus& status) override;
    // Moved to the main queue before the observer hears of it: the connector's state is
    // only ever touched there.
    void driverDidFailToConnect(VPNDriverProtocol& driver, std::optional<VPNError> error) override;

private:
    VPN(std::shared_ptr<VPNDriverProtocol> ikeDriver, std::shared_ptr<VPNDriverProtocol> openVPNDriver,
        std::shared_ptr<VPNDriverProtocol> ferrowaveDriver, std::shared_ptr<VPNProtocolProvider> protocolProvider);

    std::shared_ptr<VPNDriverProtocol> driverFor(clientapi::ServerProtocol protocol) const;

    std::weak_ptr<VPNStatusObserver> statusObserver_;
    const std::shared_ptr<VPNDriverProtocol> ikeDriver_;
    const std::shared_ptr<VPNDriverProtocol> openVPNDriver_;
    const std::shared_ptr<VPNDriverProtocol> ferrowaveDriver_;
    const std::shared_ptr<VPNProtocolProvider> protocolProvider_;
};

} // namespace velmora
