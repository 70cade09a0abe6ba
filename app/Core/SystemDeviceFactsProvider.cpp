#include "Core/SystemDeviceFactsProvider.h"

#include "Core/DeviceHelper.h"

#include "platform/system/Bundle.h"
#include "platform/network/WirelessRegulatoryDomain.h"


namespace velmora {

SystemDeviceFactsProvider::SystemDeviceFactsProvider(std::shared_ptr<const WindowMetricsProvider> windowMetrics,
                                                     std::filesystem::path root)
    : windowMetrics_(std::move(windowMetrics)), facts_(std::move(root)) {}

std::optional<std::array<std::int64_t, 3>> SystemDeviceFactsProvider::systemVersion() const {
    return facts_.systemVersion();
}

std::optional<std::string> SystemDeviceFactsProvider::appShortVersion() const { return DeviceHelper::appVersion(); }

std::string SystemDeviceFactsProvider::deviceIdentifier() const {
    if (auto serial = DeviceHelper::serialNumber(facts_)) return *serial;
    return DeviceHelper::deviceIdentifier();
}

std::optional<std::string> SystemDeviceFactsProvider::systemDescription() const { return facts_.osVersion(); }

std::optional<std::string> SystemDeviceFactsProvider::bundleIdentifier() const {
    return platform::Bundle::main().identifier();
}

std::optional<std::string> SystemDeviceFactsProvider::wifiCountryCode() const {
    return platform::WirelessRegulatoryDomain::country();
}

std::optional<bool> SystemDeviceFactsProvider::itemExists(const std::string& absolutePath) const {
    return platform::DeviceFacts::itemExists(absolutePath);
}

std::optional<PixelSize> SystemDeviceFactsProvider::mainScreenSize() const {
    auto metrics = windowMetrics_ ? windowMetrics_ : WindowMetricsProvider::installed();
    return metrics ? metrics->mainScreenSize() : std::nullopt;
}

std::optional<PixelSize> SystemDeviceFactsProvider::mainWindowSize() const {
    auto metrics = windowMetrics_ ? windowMetrics_ : WindowMetricsProvider::installed();
    return metrics ? metrics->mainWindowSize() : std::nullopt;
}

} // namespace velmora
