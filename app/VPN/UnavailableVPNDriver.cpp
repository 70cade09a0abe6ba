#include "VPN/UnavailableVPNDriver.h"

#include "VPN/VPNError.h"

#include "platform/concurrency/DispatchQueue.h"

#include <stdexcept>

namespace velmora {

std::string UnavailableVPNDriver::reason() const { return technology_ + " is not available in this build"; }

void UnavailableVPNDriver::createProfile(const VPNConfig&, std::function<void()>, FailureCompletion onFailure) {
    if (!onFailure) return;
    auto error = std::make_exception_ptr(std::runtime_error(reason()));
    platform::DispatchQueue::main()->async([onFailure = std::move(onFailure), error] { onFailure(error); });
}

void UnavailableVPNDriver::connect(const VPNConfig&) {
    std::weak_ptr<UnavailableVPNDriver> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->driverDidFailToConnect(*self, VPNError::invalidConfiguration);
    });
}

void UnavailableVPNDriver::isProfileSet(std::function<void(bool)> completion) {
    if (!completion) return;
    platform::DispatchQueue::main()->async([completion = std::move(completion)] { completion(false); });
}

} // namespace velmora
