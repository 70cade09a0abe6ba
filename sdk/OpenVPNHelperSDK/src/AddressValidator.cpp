#include "OpenVPNHelperSDK/AddressValidator.h"

#include <arpa/inet.h>

namespace openvpnhelper {

bool AddressValidator::isIpAddress(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool AddressValidator::isGatewayAddress(const std::string& text) {
    if (isIpAddress(text)) return true;
    if (text.empty() || text.size() > 253) return false;
    std::size_t labelLength = 0;
    char previous = '.';
    for (char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            if (labelLength == 0 || previous == '-') return false;
            labelLength = 0;
        } else if (alnum || c == '-') {
            if (c == '-' && labelLength == 0) return false;
            if (++labelLength > 63) return false;
        } else {
            return false;  // blanks, control characters, quotes, anything else
        }
        previous = c;
    }
    return labelLength > 0 && previous != '-';
}

} // namespace openvpnhelper
