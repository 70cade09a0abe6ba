#pragma once

#include "Core/DeviceFactsProvider.h"

#include "platform/system/DeviceFacts.h"

#include <filesystem>
#include <memory>

namespace velmora {

// The facts as this Linux machine gives them. Screen and window sizes come from the metrics
// given, else from the program's installed ones (read at each call: the UI layer installs
// them after the core's objects may have been made); the core alone has none.
class SystemDeviceFactsProvider : public DeviceFactsProvider {
public:
    explicit SystemDeviceFactsProvider(std::shared_ptr<const WindowMetricsProvider> windowMetrics = nullptr,
                                       std::filesystem::path root = "/");

    std::optional<std::array<std::int64_t, 3>> systemVersion() const override;
    std::optional<std::string> appShortVersion() const override;
    std::string deviceIdentifier() const override;
    std::optional<std::string> systemDescription() const override;
    std::optional<std::string> bundleIdentifier() const override;
    std::optional<std::string> wifiCountryCode() const override;
    std::optional<bool> itemExists(const std::string& absolutePath) const override;
    std::optional<PixelSize> mainScreenSize() const override;
    std::optional<PixelSize> mainWindowSize() const override;

private:
    std::shared_ptr<const WindowMetricsProvider> windowMetrics_;
    platform::DeviceFacts facts_;
};

} // namespace velmora
