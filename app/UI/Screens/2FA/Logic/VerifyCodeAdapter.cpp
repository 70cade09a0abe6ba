#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

namespace velmora {

std::string formatLocalizedTemplate(const std::string& localizedTemplate, const std::string& value) {
    for (const char* placeholder : {"%@", "%d", "%ld", "%i"}) {
        auto at = localizedTemplate.find(placeholder);
        if (at != std::string::npos) {
            std::string text = localizedTemplate;
            return text.replace(at, std::char_traits<char>::length(placeholder), value);
        }
    }
    return localizedTemplate;
}

} // namespace velmora
