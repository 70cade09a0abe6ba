#include "Core/DeviceHelper.h"

#include "Core/BundleExtension.h"
#include "Core/Logger/LogFactory.h"

#include "platform/Bundle.h"
#include "platform/Crypto.h"
#include "platform/DeviceFacts.h"
#include "platform/UserDefaults.h"

#include <mutex>

namespace velmora {

std::string DeviceHelper::deviceIdentifier() {
    // Two first uses at once must not store two different identifiers.
    static std::mutex creation;
    std::lock_guard lock(creation);
    auto defaults = platform::UserDefaults::standard();
    if (auto stored = defaults->string(identifierKey)) return *stored;
    auto identifier = platform::Crypto::uuidString();
    defaults->set(identifierKey, identifier);
    return identifier;
}

std::optional<std::string> DeviceHelper::serialNumber() { return serialNumber(platform::DeviceFacts()); }

std::optional<std::string> DeviceHelper::serialNumber(const platform::DeviceFacts& facts) {
    auto serial = facts.serialNumber();
    if (!serial) LogFactory::sharedLogger()->info("[Helper] Can't get mac serial number because can't get registry entry");
    return serial;
}

std::optional<std::string> DeviceHelper::appVersion() { return shortVersionString(platform::Bundle::main()); }

std::optional<std::string> DeviceHelper::buildVersion() { return velmora::buildVersion(platform::Bundle::main()); }

std::optional<std::string> DeviceHelper::infoValue(const std::string& key) {
    return infoString(platform::Bundle::main(), key);
}

} // namespace velmora
