#pragma once

#include "Core/OrganizationIdStorage.h"
#include "Models/TwoFactorActivationKey.h"
#include "UI/Screens/2FA/Logic/QRCodeMatrix.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// What the QR screen shows: the activation key as text, and the QR code of its key URI
// when the organization identifier stored at sign-in is there.
class QRCodeDataProvider {
public:
    QRCodeDataProvider(TwoFactorActivationKey activationKey, const OrganizationIdStorage* organizationStore);

    void update(const std::string& organizationId, const TwoFactorActivationKey& key);

    const TwoFactorActivationKey activationKey;
    std::optional<std::string> qrImageString;
    std::optional<QRCodeMatrix> qrCode;
};

} // namespace velmora
