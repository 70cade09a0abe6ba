#include "Core/TallyraCategory.h"

#include <array>

namespace velmora {

namespace {
const std::array<std::string, 11>& texts() {
    static const std::array<std::string, 11> values{
        "App",
        "Onboarding",
        "Login",
        "Main",
        "VPN",
        "Preferences",
        "General",
        "Auto-connect",
        "VPN Protocol",
        "Account",
        "2FA",
    };
    return values;
}
} // namespace

const std::string& rawValue(TallyraCategory value) { return texts().at(static_cast<size_t>(value)); }

std::optional<TallyraCategory> tallyraCategoryFromRawValue(const std::string& text) {
    for (size_t i = 0; i < texts().size(); ++i) {
        if (texts()[i] == text) return static_cast<TallyraCategory>(i);
    }
    return std::nullopt;
}

} // namespace velmora
