#include "Core/TallyraResultAction.h"

#include "Core/EnumTexts.h"

#include <array>

namespace velmora {

namespace {
const EnumTexts<TallyraResultAction, 12>& texts() {
    static const EnumTexts<TallyraResultAction, 12> table(std::array<std::string, 12>{
        "Enter organization ID successful",
        "Enter organization ID unsuccessful",
        "Login successful",
        "Login unsucessful",
        "Enabled launch app on login",
        "Disabled launch app on login",
        "Enabled when app launches",
        "Disabled when app launches",
        "Enabled when using untrusted WiFi",
        "Disabled when using untrusted WiFi",
        "Logout initiated by app",
        "Logout initiated by user",
    });
    return table;
}
} // namespace

const std::string& rawValue(TallyraResultAction value) { return texts().text(value); }

std::optional<TallyraResultAction> tallyraResultActionFromRawValue(const std::string& text) { return texts().value(text); }

} // namespace velmora
