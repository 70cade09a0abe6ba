#include "Models/SharedValues.h"

namespace velmora {

const std::vector<std::pair<double, double>>& ipManagerRetryIntervals() {
    static const std::vector<std::pair<double, double>> intervals{{0, 0}, {0, 0}, {0, 0}, {1, 15}, {15, 30}, {30, 60}};
    return intervals;
}

const std::vector<AuthMethod>& supportedAuthMethods() {
    static const std::vector<AuthMethod> methods{AuthMethod::account, AuthMethod::google,   AuthMethod::entraID,
                                                 AuthMethod::okta,    AuthMethod::oneLogin, AuthMethod::jumpCloud};
    return methods;
}

const std::vector<TwoFactorAuthMethod>& defaultTwoFactorAuthMethods() {
    static const std::vector<TwoFactorAuthMethod> methods{
        TwoFactorAuthMethod(TwoFactorAuthMethod::Method::totp, false, std::nullopt),
        TwoFactorAuthMethod(TwoFactorAuthMethod::Method::sms, false, std::nullopt),
    };
    return methods;
}

const std::vector<std::string>& pushEventTypes() {
    static const std::vector<std::string> types{"gateway_events",     "server_events",      "team_gateway_events",
                                                "subscription_events", "member_events",      "team_member_events",
                                                "settings_events",    "dns_events",         "dsp_events"};
    return types;
}

} // namespace velmora
