#pragma once

#include "Auth/LocalAuthenticatorCopyProvider.h"

namespace velmora {

// The localized texts of the sheet.
class LocalAuthenticatorCopy final : public LocalAuthenticatorCopyProvider {
public:
    std::string cancelTitle() const override;
    std::string enableReason() const override;
    std::string disableReason() const override;
    std::string connectReason(const std::string& gateway) const override;
};

} // namespace velmora
