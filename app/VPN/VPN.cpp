#include "VPN/VPN.h"

#include "VPN/VPNStatusReducer.h"
#include "Core/Logger/VPNWrapper.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

using clientapi::ServerProtocol;

namespace {

bool isUp(const VPNDriverProtocol& driver) {
    auto status = driver.status();
    return status.isConnected() || status.isConnecting();
}

VPNConfig placeholderConfig(const VPNCredentials& credentials, ServerProtocol protocol,
                            std::optional<std::string> serverPublicKey) {
    return VPNConfig(std::nullopt, "127.0.0.1", std::move(serverPublicKey), std::nullopt, protocol, credentials,
                     std::nullopt, OnDemandConfig(std::nullopt, false), std::nullopt, std::nullopt, std::nullopt);
}

} // namespace

std::string failureDescription(const std::exception_ptr& error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const VPNErrorException& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

VPN::VPN(std::shared_ptr<VPNDriverProtocol> ikeDriver, std::shared_ptr<VPNDriverProtocol> openVPNDriver,
         std::shared_ptr<VPNDriverProtocol> ferrowaveDriver, std::shared_ptr<VPNProtocolProvider> protocolProvider)
    : ikeDriver_(std::move(ikeDriver)), openVPNDriver_(std::move(openVPNDriver)),
      ferrowaveDriver_(std::move(ferrowaveDriver)), protocolProvider_(std::move(protocolProvider)) {}

std::shared_ptr<VPN> VPN::make(std::shared_ptr<VPNDriverProtocol> ikeDriver,
                               std::shared_ptr<VPNDriverProtocol> openVPNDriver,
                               std::shared_ptr<VPNDriverProtocol> ferrowaveDriver,
                               std::shared_ptr<VPNProtocolProvider> protocolProvider,
                               std::shared_ptr<VPNWrapperLogger> logger) {
    VPNWrapper::setLogger(std::move(logger));
    std::shared_ptr<VPN> vpn(new VPN(std::move(ikeDriver), std::move(openVPNDriver), std::move(ferrowaveDriver),
                                     std::move(protocolProvider)));
    for (const auto& driver : {vpn->ikeDriver_, vpn->openVPNDriver_, vpn->ferrowaveDriver_}) {
        driver->setDelegate(vpn);
    }
    return vpn;
}

std::shared_ptr<VPNDriverProtocol> VPN::driverFor(ServerProtocol protocol) const {
    switch (protocol) {
    case ServerProtocol::ikev2: return ikeDriver_;
    case ServerProtocol::tcp:
    case ServerProtocol::udp: return openVPNDriver_;
    case ServerProtocol::ferrowave: return ferrowaveDriver_;
    default: return nullptr;
    }
}

void VPN::connect(const VPNConfig& config) {
    auto chosen = driverFor(config.serverProtocol);
    if (!chosen) {
        VPNWrapper::error("[VPN] No driver for technology " + clientapi::rawValue(config.serverProtocol) +
                          "; nothing is connected");
        return;
    }
    // The other two tunnels go down first, in a fixed order, so two tunnels never stay up together.
    for (const auto& other : {ikeDriver_, openVPNDriver_, ferrowaveDriver_}) {
        if (other == chosen) continue;
        if (isUp(*other)) other->disconnect(true);
    }
    chosen->connect(config);
}

void VPN::createProfile(const VPNCredentials& credentials, std::function<void()> onSuccess,
                        VPNDriverProtocol::FailureCompletion onFailure) {
    std::weak_ptr<VPN> weak = weak_from_this();
    auto ferrowave = placeholderConfig(credentials, ServerProtocol::ferrowave, std::string());
    ikeDriver_->createProfile(
        placeholderConfig(credentials, ServerProtocol::ikev2, std::nullopt),
        [weak, ferrowave, onSuccess, onFailure] {
            auto self = weak.lock();
            if (!self) return;
            self->ferrowaveDriver_->createProfile(ferrowave, onSuccess, onFailure);
        },
        [weak, onFailure](std::exception_ptr error) {
            if (!weak.lock()) return;
            if (onFailure) onFailure(error);
        });
}

void VPN::isProfileSet(std::function<void(bool)> completion) {
    std::weak_ptr<VPN> weak = weak_from_this();
    ikeDriver_->isProfileSet([weak, completion = std::move(completion)](bool ikeSet) {
        auto self = weak.lock();
        if (!self) return;
        self->ferrowaveDriver_->isProfileSet([weak, ikeSet, completion](bool ferrowaveSet) {
            if (!weak.lock()) return;
            completion(ikeSet && ferrowaveSet);
        });
    });
}

std::shared_ptr<VPNDriverProtocol> VPN::currentDriver() const {
    for (const auto& driver : {ikeDriver_, openVPNDriver_, ferrowaveDriver_}) {
        if (isUp(*driver)) return driver;
    }
    auto preferred = protocolProvider_ ? protocolProvider_->preferredProtocol() : std::nullopt;
    if (preferred) {
        if (auto driver = driverFor(*preferred)) return driver;
    }
    // Automatic, or a technology without a driver of its own.
    return ikeDriver_;
}

void VPN::driverDidChangeStatus(VPNDriverProtocol& driver, const VPNStatus& status) {
    VPNWrapper::info("[VPN] Status of '" + driver.profileName().value_or("") + "' did change to: " + status.description());
    auto merged = VPNStatusReducer().reduce({ikeDriver_, openVPNDriver_, ferrowaveDriver_}, status);
    if (auto observer = statusObserver_.lock()) observer->vpnStatusDidChange(merged);
}

void VPN::driverDidFailToConnect(VPNDriverProtocol&, std::optional<VPNError> error) {
    std::weak_ptr<VPN> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        if (auto observer = self->statusObserver_.lock()) observer->vpnDidFailToConnect(error);
    });
}

} // namespace velmora
