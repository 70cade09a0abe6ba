#include "Core/TallyraResultAction.h"

#include <array>

namespace velmora {

namespace {
const std::array<std::string, 12>& texts() {
    static const std::array<std::string, 12> values{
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
    };
    return values;
}
} // namespace

const std::string& rawValue(TallyraResultAction value) { return texts().at(static_cast<size_t>(value)); }

std::optional<TallyraResultAction> tallyraResultActionFromRawValue(const std::string& text) {
    for (size_t i = 0; i < texts().size(); ++i) {
        if (texts()[i] == text) return static_cast<TallyraResultAction>(i);
    }
    return std::nullopt;
}

} // namespace velmora
