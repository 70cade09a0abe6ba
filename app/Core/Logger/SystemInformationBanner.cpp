#include "Core/Logger/SystemInformationBanner.h"

#include "Core/BundleExtension.h"
#include "Core/WindowMetricsProvider.h"

#include "platform/system/Bundle.h"
#include "platform/system/DeviceFacts.h"

namespace velmora {

SystemInformation SystemInformation::current() {
    SystemInformation info;
    const auto& bundle = platform::Bundle::main();
    info.shortVersion = shortVersionString(bundle);
    info.buildVersion = velmora::buildVersion(bundle);
    const platform::DeviceFacts facts;
    info.model = facts.model().value_or("");
    info.architecture = facts.architecture().value_or("");
    info.processorCores = facts.activeProcessorCount();
    info.osVersion = facts.osVersion().value_or("Linux");
    info.computerName = facts.localizedHostName();
    if (auto metrics = WindowMetricsProvider::installed()) {
        if (auto screen = metrics->mainScreenSize()) {
            info.screenWidth = screen->width;
            info.screenHeight = screen->height;
        }
    }
    return info;
}

std::string systemInformationBanner(const SystemInformation& info) {
    const std::string rule(45, '-');
    const std::string lines[] = {
        "",
        rule,
        "Velmora " + info.shortVersion.value_or("") + " (" + info.buildVersion.value_or("") + ")",
        "Model: " + info.model,
        "Architecture: " + info.architecture,
        "Processor cores: " + std::to_string(info.processorCores),
        "MacOS: " + info.osVersion,
        "Distribution: Sideload",
        "Screen size: " + std::to_string(info.screenWidth) + "x" + std::to_string(info.screenHeight),
        "Computer name: " + info.computerName.value_or("N/A"),
        rule,
    };
    std::string banner;
    for (size_t i = 0; i < std::size(lines); ++i) {
        if (i > 0) banner += '\n';
        banner += lines[i];
    }
    return banner;
}

std::string systemInformationBanner() { return systemInformationBanner(SystemInformation::current()); }

} // namespace velmora
