#include "Models/OrganizationSettingLookups.h"

#include "platform/text/TextHelpers.h"

namespace velmora {

namespace organizationsettings {

bool truthValue(std::string_view text) { return platform::TextHelpers::boolValue(text); }

std::optional<bool> lookup(const std::vector<OrganizationSetting>& settings, std::string_view identifier) {
    for (const auto& setting : settings) {
        if (!setting.identifier || *setting.identifier != identifier) continue;
        if (!setting.value) return std::nullopt;
        return truthValue(*setting.value);
    }
    return std::nullopt;
}

} // namespace organizationsettings

namespace {
bool flag(const std::vector<OrganizationSetting>& settings, std::string_view identifier) {
    return organizationsettings::lookup(settings, identifier).value_or(false);
}
} // namespace

bool isThreatBlockForcedByOrganization(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::forceThreatBlock);
}
bool isBiometricsForcedByOrganization(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::biometricsEnabled);
}
bool isAlwaysOnVPNForcedByOrganization(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::forceAlwaysOnVPN);
}
bool isTwoFactorAuthForced(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::forceTwoFactorAuth);
}
bool isDeviceSecurityPostureEnabled(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::deviceSecurityPosture);
}
bool isSmartAccessEnabled(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::smartAccess);
}
std::optional<bool> clientAutoUpdatesEnabled(const std::vector<OrganizationSetting>& settings) {
    return organizationsettings::lookup(settings, organizationsettings::clientAutoUpdatesEnabled);
}
bool isClientAutoUpdateForced(const std::vector<OrganizationSetting>& settings) {
    return flag(settings, organizationsettings::clientForceAutoUpdates);
}

} // namespace velmora
