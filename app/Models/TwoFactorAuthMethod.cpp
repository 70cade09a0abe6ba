#include "Models/TwoFactorAuthMethod.h"

namespace velmora {

std::string TwoFactorAuthMethod::rawValue(Method method) {
    switch (method) {
    case Method::totp: return "totp";
    case Method::sms: return "sms";
    case Method::recovery: return "recovery";
    case Method::unknown: break;
    }
    return "unknown";
}

TwoFactorAuthMethod::Method TwoFactorAuthMethod::methodFromRawValue(const std::string& word) {
    if (word == "totp") return Method::totp;
    if (word == "sms") return Method::sms;
    if (word == "recovery") return Method::recovery;
    return Method::unknown;
}

} // namespace velmora
