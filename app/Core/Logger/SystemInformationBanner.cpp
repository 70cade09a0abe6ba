#include "Core/Logger/SystemInformationBanner.h"

#include "Core/BundleExtension.h"

#include "platform/Bundle.h"

#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace velmora {

namespace {
std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
    return line;
}

// PRETTY_NAME of os-release, e.g. "Debian GNU/Linux 12 (bookworm)".
std::string distributionName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return "Linux";
}

std::string machineModel() {
    // Device-tree machines name themselves; PCs through DMI (vendor and product).
    if (auto model = firstLine("/proc/device-tree/model"); !model.empty()) return model;
    std::string vendor = firstLine("/sys/class/dmi/id/sys_vendor");
    std::string product = firstLine("/sys/class/dmi/id/product_name");
    if (!vendor.empty() && !product.empty()) return vendor + " " + product;
    return !product.empty() ? product : vendor;
}
} // namespace

SystemInformation SystemInformation::current() {
    SystemInformation info;
    const auto& bundle = platform::Bundle::main();
    info.shortVersion = shortVersionString(bundle);
    info.buildVersion = velmora::buildVersion(bundle);
    info.model = machineModel();
    utsname names{};
    if (::uname(&names) == 0) {
        info.architecture = names.machine;
        info.osVersion = distributionName() + ", kernel " + names.release;
    } else {
        info.osVersion = distributionName();
    }
    info.processorCores = ::sysconf(_SC_NPROCESSORS_ONLN);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') info.computerName = std::string(host);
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
