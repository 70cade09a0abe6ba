#include "UI/Screens/2FA/Logic/RecoveryCodesDataProvider.h"

#include "Core/LocalizedString.h"

#include <algorithm>
#include <cctype>

namespace velmora {

std::vector<std::vector<std::string>> RecoveryCodesDataProvider::rows() const {
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : codesList.codes) {
        std::string code = entry.code;
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (rows.empty() || rows.back().size() == codesPerRow) rows.emplace_back();
        rows.back().push_back(std::move(code));
    }
    return rows;
}

std::string RecoveryCodesDataProvider::title(TwoFactorAuthMethod::Method method) {
    switch (method) {
    case TwoFactorAuthMethod::Method::totp: return localizedString("setup_2fa_totp_success_title");
    case TwoFactorAuthMethod::Method::sms: return localizedString("setup_2fa_sms_success_title");
    default: return {};
    }
}

std::string RecoveryCodesDataProvider::alertSubtitle(TwoFactorAuthMethod::Method method) {
    switch (method) {
    case TwoFactorAuthMethod::Method::totp: return localizedString("2fa_totp_recovery_codes_alert_subtitle");
    case TwoFactorAuthMethod::Method::sms: return localizedString("2fa_sms_recovery_codes_alert_subtitle");
    default: return {};
    }
}

} // namespace velmora
