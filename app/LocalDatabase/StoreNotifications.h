#pragma once

namespace velmora::storenotifications {

// The change notifications the stores post.
inline constexpr const char* threatBlockDidChangeKey = "threatBlockDidChangeKey";
inline constexpr const char* vpnProtocolDidChangeKey = "vpnProtocolDidChangeKey";
inline constexpr const char* autoConnectOnUntrustedWiFiDidChangeKey = "autoConnectOnUntrustedWiFiDidChangeKey";
inline constexpr const char* autoConnectOnAppLaunchDidChangeKey = "autoConnectOnAppLaunchDidChangeKey";
inline constexpr const char* autoConnectToBundleDidChangeKey = "autoConnectToBundleDidChangeKey";
inline constexpr const char* smartAccessDeviceNameDidChange = "smartAccessDeviceNameDidChange";
inline constexpr const char* pinnedServerBundlesDidChangeKey = "pinnedServerBundlesDidChangeKey";
inline constexpr const char* alwaysOnSettingDidChange = "alwaysOnSettingDidChange";
inline constexpr const char* didBecameCompliantKey = "didBecameCompliantKey";
inline constexpr const char* didBecameNotCompliantKey = "didBecameNotCompliantKey";

} // namespace velmora::storenotifications
