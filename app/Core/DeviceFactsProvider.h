#pragma once

#include "Core/WindowMetricsProvider.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// What the posture rules, analytics hits and device-settings reports measure of this
// machine, behind one interface so tests can set each fact.
class DeviceFactsProvider {
public:
    virtual ~DeviceFactsProvider() = default;

    // The distribution's version as major, minor, patch; nothing when it cannot be read.
    virtual std::optional<std::array<std::int64_t, 3>> systemVersion() const = 0;
    // The application's short version ("CFBundleShortVersionString").
    virtual std::optional<std::string> appShortVersion() const = 0;
    // The serial number, else the stored generated identifier.
    virtual std::string deviceIdentifier() const = 0;
    // The operating system as text (distribution and kernel).
    virtual std::optional<std::string> systemDescription() const = 0;
    // The application's bundle identifier.
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // The regulatory country of the wireless link; nothing without Wi-Fi or for the world domain.
    virtual std::optional<std::string> wifiCountryCode() const = 0;
    // Whether something exists at an absolute path; nothing when that cannot be told.
    virtual std::optional<bool> itemExists(const std::string& absolutePath) const = 0;
    virtual std::optional<PixelSize> mainScreenSize() const = 0;
    virtual std::optional<PixelSize> mainWindowSize() const = 0;
};

} // namespace velmora
