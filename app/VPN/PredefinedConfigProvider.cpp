#include "VPN/PredefinedConfigProvider.h"

#include "platform/base/PlatformLog.h"

namespace velmora {

PredefinedConfigProvider::PredefinedConfigProvider(std::shared_ptr<alwayson::AlwaysOnVPNManager> manager)
    : alwaysOnVPNManager(std::move(manager)) {
    // The subject outlives any answer: it is copied into the completion.
    auto subject = organization;
    alwaysOnVPNManager->getPredefinedConfiguration([subject](alwayson::PredefinedConfigResult result) {
        if (auto* config = std::get_if<alwayson::PredefinedConfig>(&result)) {
            subject.send(std::optional<std::string>(config->organization));
            return;
        }
        platform::PlatformLog::error("[PredefinedConfigProvider] " + std::get<alwayson::PredefinedConfigError>(result).localizedDescription());
    });
}

} // namespace velmora
