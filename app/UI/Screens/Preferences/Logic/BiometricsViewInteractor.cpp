#include "UI/Screens/Preferences/Logic/BiometricsViewInteractor.h"

namespace velmora {

std::function<void()> BiometricsViewInteractor::reloading(bool dropProfilePassword) {
    std::weak_ptr<BiometricsViewInteractor> weak = weak_from_this();
    return [weak, dropProfilePassword] {
        auto self = weak.lock();
        if (!self) return;
        if (auto target = self->delegate.lock()) target->reload();
        if (dropProfilePassword && self->deleteVPNProfilePassword_) self->deleteVPNProfilePassword_(true);
    };
}

void BiometricsViewInteractor::enableBiometrics() {
    if (localAuthenticator_) localAuthenticator_->enableBiometrics(reloading(true));
}

void BiometricsViewInteractor::enablePasscode() {
    if (localAuthenticator_) localAuthenticator_->enablePasscode(reloading(true));
}

void BiometricsViewInteractor::disableBiometrics() {
    if (localAuthenticator_) localAuthenticator_->disableBiometrics(reloading(false));
}

void BiometricsViewInteractor::disablePasscode() {
    if (localAuthenticator_) localAuthenticator_->disablePasscode(reloading(false));
}

void BiometricsViewInteractor::changePasscode() {
    if (localAuthenticator_) localAuthenticator_->changePasscode(reloading(false));
}

} // namespace velmora
