#pragma once

namespace platform {

// The information values of the application's bundle, compiled in.
struct BundleInfo {
    static constexpr const char* identifier = "com.quillon.macos.crewvane";
    // The application program's name.
    static constexpr const char* executable = "Velmora";
    static constexpr const char* name = "Velmora";
    // The project's version: compiled into BundleInfo.cpp alone, so a new version rebuilds one
    // object and relinks, rather than every object of the tree.
    static const char* const shortVersion;
    static constexpr const char* buildVersion = "4200";
};

} // namespace platform
