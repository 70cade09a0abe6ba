#pragma once

#include <string>

namespace velmora {

// Why the passcode screen is shown, and its texts (localization keys; the gateway's name
// fills the templates of authenticate).
struct LocalPasscodePurpose {
    enum class Case { authenticate, enableBiometrics, enablePasscode, disable, changeOld, changeNew };

    Case kind = Case::enablePasscode;
    std::string gateway;  // authenticate only

    static LocalPasscodePurpose authenticate(std::string gateway) { return {Case::authenticate, std::move(gateway)}; }
    static LocalPasscodePurpose of(Case kind) { return {kind, {}}; }

    const char* titleKey() const;
    const char* subtitleKey() const;
    const char* actionTitleKey() const;
    // Localized texts.
    std::string title() const;
    std::string subtitle() const;
    std::string actionTitle() const;

    bool operator==(const LocalPasscodePurpose& other) const = default;
};

} // namespace velmora
