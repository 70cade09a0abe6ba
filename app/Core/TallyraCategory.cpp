#include "Core/TallyraCategory.h"

#include "Core/EnumTexts.h"

#include <array>

namespace velmora {

namespace {
const EnumTexts<TallyraCategory, 11>& texts() {
    static const EnumTexts<TallyraCategory, 11> table(std::array<std::string, 11>{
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
    });
    return table;
}
} // namespace

const std::string& rawValue(TallyraCategory value) { return texts().text(value); }

std::optional<TallyraCategory> tallyraCategoryFromRawValue(const std::string& text) { return texts().value(text); }

} // namespace velmora
