#include "UI/Screens/Preferences/Logic/AccountDataProvider.h"

#include "Core/LocalizedString.h"
#include "Models/OrganizationSettingLookups.h"

#include <algorithm>

namespace velmora {

std::vector<AccountDataProvider::ViewType> AccountDataProvider::makeViewTypes() const {
    using Method = TwoFactorAuthMethod::Method;
    auto stored = twoFactorConfigurationRepository ? twoFactorConfigurationRepository->authMethods() : std::nullopt;
    if (!stored) return {};
    auto first = [&](Method kind) {
        return std::find_if(stored->begin(), stored->end(), [kind](const TwoFactorAuthMethod& m) { return m.method == kind; });
    };
    auto sms = first(Method::sms);
    auto totp = first(Method::totp);
    if (sms == stored->end() || totp == stored->end()) return {};

    bool forced = organizationSettingsRepository && isTwoFactorAuthForced(organizationSettingsRepository->organizationSettings());
    std::vector<ViewType> rows;
    if (forced) rows.push_back(ViewType::notification(localizedString("2fa_forced_notification_message")));
    rows.push_back(ViewType::header());
    if (totp->enabled && sms->enabled) {
        rows.push_back(ViewType::twoFactor(*totp, true));
        rows.push_back(ViewType::twoFactor(*sms, true));
    } else if (sms->enabled) {
        rows.push_back(ViewType::twoFactor(*sms, !forced));
        rows.push_back(ViewType::twoFactor(*totp, true));
    } else if (totp->enabled) {
        rows.push_back(ViewType::twoFactor(*totp, !forced));
        rows.push_back(ViewType::twoFactor(*sms, true));
    } else {
        rows.push_back(ViewType::enableTwoFactor());
    }
    return rows;
}

} // namespace velmora
