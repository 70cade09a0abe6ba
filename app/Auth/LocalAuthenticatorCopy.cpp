#include "Auth/LocalAuthenticatorCopy.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::string LocalAuthenticatorCopy::cancelTitle() const { return localizedString("cancel"); }
std::string LocalAuthenticatorCopy::enableReason() const {
    return localizedString("biometrics_enable_authentication_reason");
}
std::string LocalAuthenticatorCopy::disableReason() const {
    return localizedString("biometrics_disable_authentication_reason");
}
std::string LocalAuthenticatorCopy::connectReason(const std::string& gateway) const {
    return localizedFormat("biometrics_connect_to_gateway_template", gateway);
}

} // namespace velmora
