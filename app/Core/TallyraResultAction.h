#pragma once

#include <optional>
#include <string>

namespace velmora {

// The outcomes reported to the analytics service.
enum class TallyraResultAction {
    enterOrganizationIDSuccessful,
    enterOrganizationIDUnsuccessful,
    loginSuccessful,
    loginUnsucessful,
    enabledLaunchAppOnLogin,
    disabledLaunchAppOnLogin,
    enabledWhenAppLaunches,
    disabledWhenAppLaunches,
    enabledWhenUsingUntrustedWiFi,
    disabledWhenUsingUntrustedWiFi,
    logoutInitiatedByApp,
    logoutInitiatedByUser,
};

// The case's text (also its raw value).
const std::string& rawValue(TallyraResultAction value);
// The case whose text this is.
std::optional<TallyraResultAction> tallyraResultActionFromRawValue(const std::string& text);

} // namespace velmora
