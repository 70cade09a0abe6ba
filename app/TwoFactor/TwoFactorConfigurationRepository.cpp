#include "TwoFactor/TwoFactorConfigurationRepository.h"

namespace velmora {

std::optional<std::vector<TwoFactorAuthMethod>> TwoFactorConfigurationRepository::authMethods() const {
    if (!storage) return std::nullopt;
    auto methods = storage->authMethods();
    if (methods.empty()) return std::nullopt;
    return methods;
}

} // namespace velmora
