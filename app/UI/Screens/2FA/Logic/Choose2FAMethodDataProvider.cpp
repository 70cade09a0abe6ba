#include "UI/Screens/2FA/Logic/Choose2FAMethodDataProvider.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::vector<Choose2FAMethodDataProvider::ViewType> Choose2FAMethodDataProvider::items() const {
    using Kind = ViewType::Kind;
    using Method = TwoFactorAuthMethod::Method;
    const std::string enable = localizedString("2fa_toggle_button_enable_title");
    return {
        {Kind::headlines, Method::unknown, title, subtitle, {}},
        {Kind::method, Method::totp, localizedString("account_2fa_enable_totp_method_title"),
         localizedString("setup_2fa_enable_totp_method_subtitle"), enable},
        {Kind::method, Method::sms, localizedString("account_2fa_enable_sms_method_title"),
         localizedString("setup_2fa_enable_sms_method_subtitle"), enable},
    };
}

} // namespace velmora
