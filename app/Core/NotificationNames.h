#pragma once

#include <string>
#include <vector>

// The names under which the parts of the application tell each other about changes on
// platform::NotificationCenter::defaultCenter(). Every name's text is exactly its
// identifier, misspellings included ("Notfication", "Became"): posters and observers
// must match character for character, so the text is generated from the identifier.
#define VELMORA_NOTIFICATION_NAMES(X)                \
    X(didLoginNotificationKey)                       \
    X(didLogoutNotificationKey)                      \
    X(userLocationDidChangeNotificationKey)          \
    X(serverBundlesDidChangeNotificationKey)         \
    X(userServicesDidChangeNotificationKey)          \
    X(organizationSettingsDidChangeNotificationKey)  \
    X(twoFactorAuthMethodsDidChangeNotficationKey)   \
    X(threatBlockDNSServersDidChangeNotficationKey)  \
    X(userServicesCredentialsDidChangeNotificationKey) \
    X(refreshTokensDidExpireNotificationKey)         \
    X(networkStatusDidChangeNotificationKey)         \
    X(languageDidChangeNotificationKey)              \
    X(customDNSServersDidChangeNotificationKey)      \
    X(dspRulesSetDidChangeKey)                       \
    X(pinnedServerBundlesDidChangeKey)               \
    X(appVersionCheckDidChangeKey)                   \
    X(autoConnectOnUntrustedWiFiDidChangeKey)        \
    X(autoConnectOnAppLaunchDidChangeKey)            \
    X(autoConnectToBundleDidChangeKey)               \
    X(vpnProtocolDidChangeKey)                       \
    X(threatBlockDidChangeKey)                       \
    X(biometricsDidChangeKey)                        \
    X(launchAppAtLoginDidChangeKey)                  \
    X(statusNotificationsDidChangeKey)               \
    X(alwaysOnSettingDidChange)                      \
    X(dspDeviceConfirmedKey)                         \
    X(didBecameCompliantKey)                         \
    X(didBecameNotCompliantKey)                      \
    X(didAuthenticateNotificationKey)                \
    X(userCountryDidChangeKey)                       \
    X(didDisableDSPKey)                              \
    X(vpnStatusDidChangeNotification)                \
    X(appStateDidChange)                             \
    X(willQuit)                                      \
    X(authCallbackReceived)                          \
    X(gatewaysMustChange)                            \
    X(twoFactorAlternativeMethodDidSetup)            \
    X(smartAccessDeviceNameDidChange)                \
    X(workspaceStatusDidChange)                      \
    X(appVersionStatusDidChangeKey)                  \
    X(tunnelMostNetworkTrafficDidChangeKey)          \
    X(tunnelLocalNetworkTrafficDidChangeKey)

namespace velmora {

namespace NotificationName {
#define VELMORA_DECLARE_NOTIFICATION_NAME(name) inline constexpr char name[] = #name;
VELMORA_NOTIFICATION_NAMES(VELMORA_DECLARE_NOTIFICATION_NAME)
#undef VELMORA_DECLARE_NOTIFICATION_NAME

// Every name above, in table order.
const std::vector<std::string>& all();
} // namespace NotificationName

// Keys of the user info that travels with some of the names above.
namespace NotificationUserInfoKey {
// vpnStatusDidChangeNotification: the new VPNStatus.
inline constexpr char vpnStatus[] = "vpnStatus";
// networkStatusDidChangeNotificationKey: the network-status observer's new status.
inline constexpr char networkStatus[] = "network-status";
// userLocationDidChangeNotificationKey: std::optional<double>, metres between the old and new coordinates.
inline constexpr char distance[] = "distanceKey";
} // namespace NotificationUserInfoKey

} // namespace velmora
