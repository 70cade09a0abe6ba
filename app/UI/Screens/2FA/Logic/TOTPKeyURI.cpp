#include "UI/Screens/2FA/Logic/TOTPKeyURI.h"

namespace velmora {

std::string percentEncodeUnreserved(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

std::string makeTOTPKeyURI(const std::string& organizationId, const TwoFactorActivationKey& key) {
    return "otpauth://totp/" + percentEncodeUnreserved(organizationId) + "?secret=" + percentEncodeUnreserved(key.token) +
           "&issuer=Velmora";
}

} // namespace velmora
