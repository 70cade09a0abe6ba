#pragma once

namespace platform {

// The information values of the application's bundle, compiled in.
struct BundleInfo {
    static constexpr const char* identifier = "com.quillon.macos.crewvane";
    // The application program's name.
    static constexpr const char* executable = "Velmora";
    static constexpr const char* name = "Velmora";
    static constexpr const char* shortVersion = VELMORA_VERSION;
    static constexpr const char* buildVersion = "4200";
};

} // namespace platform
