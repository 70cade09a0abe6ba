#include "Core/SystemDeviceFactsProvider.h"

#include "Core/DeviceHelper.h"

#include "platform/Bundle.h"
#include "platform/BundleInfo.h"
#include "platform/Folders.h"
#include "platform/TextHelpers.h"
#include "platform/WirelessRegulatoryDomain.h"

#include <fstream>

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

bool SystemDeviceFactsProvider::isLaunchAtLoginEnabled() const { return isEnabledAutostartEntry(autostartEntry()); }

std::filesystem::path SystemDeviceFactsProvider::autostartEntry() {
    // Folders::preferences() is $XDG_CONFIG_HOME/<bundle identifier>.
    return platform::Folders::preferences().parent_path() / "autostart" /
           (std::string(platform::BundleInfo::identifier) + ".desktop");
}

bool SystemDeviceFactsProvider::isEnabledAutostartEntry(const std::filesystem::path& entry) {
    std::ifstream in(entry);
    if (!in) return false;
    std::string line;
    bool inDesktopEntry = false;
    while (std::getline(in, line)) {
        const auto trimmed = platform::TextHelpers::trimming(line, platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
        if (!trimmed.empty() && trimmed.front() == '[') {
            inDesktopEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        if (inDesktopEntry && trimmed.rfind("Hidden", 0) == 0) {
            const auto equals = trimmed.find('=');
            if (equals == std::string::npos) continue;
            const auto key = platform::TextHelpers::trimming(trimmed.substr(0, equals),
                                                             platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
            const auto value = platform::TextHelpers::trimming(trimmed.substr(equals + 1),
                                                               platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
            if (key == "Hidden" && value == "true") return false;
        }
    }
    return true;
}

} // namespace velmora
