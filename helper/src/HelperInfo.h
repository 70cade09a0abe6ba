/*
 * Holds the helper's fixed identity strings as compile-time constants, so that the log's name, the
 * service name and the application's name come from one place.
 */
#pragma once

namespace openvpnhelper {

// The helper program's own information values.
struct HelperInfo {
    static constexpr const char* bundleName = "com.quillon.macos.crewvane.helper";
    static constexpr const char* shortVersion = "3.3.1";
    static constexpr const char* bundleVersion = "2625";
    static constexpr const char* label = "com.quillon.macos.crewvane.helper";
    static constexpr const char* appName = "Velmora";
    static constexpr const char* appBundleIdentifier = "com.quillon.macos.crewvane";
};

} // namespace openvpnhelper
