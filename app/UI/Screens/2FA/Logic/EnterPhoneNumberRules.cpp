#include "UI/Screens/2FA/Logic/EnterPhoneNumberRules.h"

#include <algorithm>

namespace velmora {

int EnterPhoneNumberRules::digitCount(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

} // namespace velmora
