#pragma once

#include "Core/DeviceFactsProvider.h"

#include <map>

namespace velmora::testing {

// Every fact set by the test; paths answer from a table (absent ones: nothing).
class FakeDeviceFactsProvider : public DeviceFactsProvider {
public:
    std::optional<std::array<std::int64_t, 3>> version = std::array<std::int64_t, 3>{12, 7, 0};
    std::optional<std::string> shortVersion = "3.4.1";
    std::string identifier = "SERIAL-1";
    std::optional<std::string> description = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64";
    std::optional<std::string> bundle = "com.quillon.macos.crewvane";
    std::optional<std::string> wifiCountry;
    std::map<std::string, bool> items;
    std::optional<PixelSize> screen;
    std::optional<PixelSize> window;

    std::optional<std::array<std::int64_t, 3>> systemVersion() const override { return version; }
    std::optional<std::string> appShortVersion() const override { return shortVersion; }
    std::string deviceIdentifier() const override { return identifier; }
    std::optional<std::string> systemDescription() const override { return description; }
    std::optional<std::string> bundleIdentifier() const override { return bundle; }
    std::optional<std::string> wifiCountryCode() const override { return wifiCountry; }
    std::optional<bool> itemExists(const std::string& path) const override {
        auto found = items.find(path);
        return found == items.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    std::optional<PixelSize> mainScreenSize() const override { return screen; }
    std::optional<PixelSize> mainWindowSize() const override { return window; }
};

} // namespace velmora::testing
