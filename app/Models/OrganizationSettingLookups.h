#pragma once

#include "Models/OrganizationSetting.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The organization settings the client acts on, each read from the first setting with its
// identifier (in stored order) by one truth-value rule for the whole application. A
// missing setting or value reads as false.
namespace organizationsettings {

inline constexpr char forceThreatBlock[] = "force_ward_mesh";
inline constexpr char biometricsEnabled[] = "biometrics_enabled";
inline constexpr char forceAlwaysOnVPN[] = "force_always_on_vpn";
inline constexpr char forceTwoFactorAuth[] = "force_two_factor_auth";
inline constexpr char deviceSecurityPosture[] = "device_security_posture";
inline constexpr char smartAccess[] = "smart_access";
inline constexpr char clientAutoUpdatesEnabled[] = "client_auto_updates_enabled";
inline constexpr char clientForceAutoUpdates[] = "client_force_auto_updates";

// The platform's text-to-truth reading: after white space, an optional sign and leading
// zeros, the first character is Y, y, T, t or a digit 1-9.
bool truthValue(std::string_view text);

// The value of the first setting with this identifier read as a truth value; none when no
// setting has the identifier or the first one has no value.
std::optional<bool> lookup(const std::vector<OrganizationSetting>& settings, std::string_view identifier);

} // namespace organizationsettings

bool isThreatBlockForcedByOrganization(const std::vector<OrganizationSetting>& settings);
bool isBiometricsForcedByOrganization(const std::vector<OrganizationSetting>& settings);
bool isAlwaysOnVPNForcedByOrganization(const std::vector<OrganizationSetting>& settings);
bool isTwoFactorAuthForced(const std::vector<OrganizationSetting>& settings);
bool isDeviceSecurityPostureEnabled(const std::vector<OrganizationSetting>& settings);
bool isSmartAccessEnabled(const std::vector<OrganizationSetting>& settings);
// Three results: true, false, or none when the setting or its value is missing.
std::optional<bool> clientAutoUpdatesEnabled(const std::vector<OrganizationSetting>& settings);
bool isClientAutoUpdateForced(const std::vector<OrganizationSetting>& settings);

} // namespace velmora
