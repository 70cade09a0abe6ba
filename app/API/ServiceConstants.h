#pragma once

// Fixed texts of the service's wire protocol. Several name the platform the service first
// knew this client by ("macos", "Mac OS X", platform 100, "Sideload"); the service keys its
// behaviour on them, so they stay as they are on every platform. Nothing else in the
// application writes these texts.
namespace velmora::ServiceConstants {

// Sign-in and posture rules: the platform the service knows this client as.
inline constexpr const char* platformName = "macos";
inline constexpr const char* signInTarget = "platform";
// User-Agent: the operating-system name and the distribution channel.
inline constexpr const char* userAgentProduct = "Velmora";
inline constexpr const char* userAgentSystemName = "Mac OS X";
inline constexpr const char* userAgentDistribution = "Sideload";
// The API client SDK's own User-Agent (token renewal, analytics) names the system so.
inline constexpr const char* sdkUserAgentSystemName = "OS X";
// Push opt-in: the platform number and the key of the client identifier.
inline constexpr int pushPlatformId = 100;
inline constexpr const char* pushClientIdKey = "app_user_uid";
// Token renewal: the key of the renew token in the request (and in the token model).
inline constexpr const char* renewTokenKey = "renew_token";
// Analytics events.
inline constexpr const char* analyticsEventsPath = "/v1/events";
// Every hit's "platform" and "dist" fields (lower case, unlike the User-Agent's).
inline constexpr const char* analyticsPlatform = "macos";
inline constexpr const char* analyticsDistribution = "sideload";
// Connection reports and the open-connection location: the gateway address's key.
inline constexpr const char* serverAddressKey = "server_ip";

// Connection-report activity names, per tunnel technology.
namespace ActivityName {
inline constexpr const char* ikev2 = "ikev2";
inline constexpr const char* tcp = "openvpn-tcp";
inline constexpr const char* udp = "openvpn-udp";
inline constexpr const char* ferrowave = "ferrowave";
inline constexpr const char* proxy = "proxy-ssl";
inline constexpr const char* proxyThreatBlock = "proxy-ssl-threatblock";
} // namespace ActivityName

// Second-factor hand-over: the response headers of a refused sign-in (exact, lower case)
// and the request header of a forced set-up.
inline constexpr const char* twoFactorTokenHeader = "x-2fa-token";
inline constexpr const char* twoFactorSetupTokenHeader = "x-2fa-setup-token";
inline constexpr const char* twoFactorSetupRequestHeader = "X-2Fa-Setup-Token";

// Keychain services.
inline constexpr const char* tokensKeychainService = "com.quillon.macos.crewvane.tokens";
inline constexpr const char* passcodeKeychainService = "com.quillon.macos.crewvane.passcode";

} // namespace velmora::ServiceConstants
