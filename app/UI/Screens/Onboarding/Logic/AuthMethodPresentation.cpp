#include "UI/Screens/Onboarding/Logic/AuthMethodPresentation.h"

namespace velmora {

AuthMethodPresentation AuthMethodPresentation::of(AuthMethod method) {
    const Color grey = Color::rgb255(90, 90, 90);
    switch (method) {
    case AuthMethod::google:
        return {"GoogleButtonBackground", "GoogleMethodImage", "sign_in_with_google", grey, "GoogleLoginImage",
                "organization_requires_google", "Login with Google"};
    case AuthMethod::account:
        return {"PrimaryButtonGradient", "PasswordMethodImage", "sign_in_with_password", Color::white(), std::nullopt,
                "", std::nullopt};
    case AuthMethod::entraID:
        return {"EntraIDButtonBackground", "EntraIDMethodImage", "sign_in_with_entra_id", Color::white(),
                "EntraIDLoginImage", "organization_requires_entra_id", "Login with Entra ID"};
    case AuthMethod::okta:
        return {"OktaButtonBackground", "OktaMethodImage", "sign_in_with_okta", Color::white(), "OktaLoginImage",
                "organization_requires_okta", "Login with Okta"};
    case AuthMethod::oneLogin:
        return {"GoogleButtonBackground", "OneLoginMethodImage", "sign_in_with_one_login", grey, "OneLoginLoginImage",
                "organization_requires_one_login", "Login with OneLogin"};
    case AuthMethod::jumpCloud:
        return {"JumpCloudButtonBackground", "JumpCloudMethodImage", "sign_in_with_jump_cloud", Color::white(),
                "JumpCloudLoginImage", "organization_requires_jump_cloud", "Login with JumpCloud"};
    case AuthMethod::office365:
    case AuthMethod::unknown: break;
    }
    return {std::nullopt, std::nullopt, "", Color::white(), std::nullopt, "", std::nullopt};
}

} // namespace velmora
