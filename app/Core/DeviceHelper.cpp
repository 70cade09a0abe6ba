#include "Core/DeviceHelper.h"

#include "Core/BundleExtension.h"
#include "Core/Logger/LogFactory.h"

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace velmora {

namespace {
std::string makeUUID() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::optional<std::string> readSerialNumber() {
    std::ifstream in("/sys/class/dmi/id/product_serial");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}
} // namespace

std::string DeviceHelper::deviceIdentifier() {
    // Two first uses at once must not store two different identifiers.
    static std::mutex creation;
    std::lock_guard lock(creation);
    auto defaults = platform::UserDefaults::standard();
    if (auto stored = defaults->string(identifierKey)) return *stored;
    auto identifier = makeUUID();
    defaults->set(identifierKey, identifier);
    return identifier;
}

std::optional<std::string> DeviceHelper::serialNumber() {
    auto serial = readSerialNumber();
    if (!serial) LogFactory::sharedLogger()->info("[Helper] Can't get mac serial number because can't get registry entry");
    return serial;
}

std::optional<std::string> DeviceHelper::appVersion() { return shortVersionString(platform::Bundle::main()); }

std::optional<std::string> DeviceHelper::buildVersion() { return velmora::buildVersion(platform::Bundle::main()); }

std::optional<std::string> DeviceHelper::infoValue(const std::string& key) {
    return infoString(platform::Bundle::main(), key);
}

} // namespace velmora
