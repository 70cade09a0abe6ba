#include "UI/Screens/2FA/Logic/QRCodeDataProvider.h"

#include "UI/Screens/2FA/Logic/TOTPKeyURI.h"

namespace velmora {

QRCodeDataProvider::QRCodeDataProvider(TwoFactorActivationKey key, const OrganizationIdStorage* organizationStore)
    : activationKey(std::move(key)) {
    if (!organizationStore) return;
    if (auto organizationId = organizationStore->organizationId()) update(*organizationId, activationKey);
}

void QRCodeDataProvider::update(const std::string& organizationId, const TwoFactorActivationKey& key) {
    qrImageString = makeTOTPKeyURI(organizationId, key);
    qrCode = makeQRCodeMatrix(*qrImageString);
}

} // namespace velmora
