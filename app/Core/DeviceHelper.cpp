#include "Core/DeviceHelper.h"

#include "Core/BundleExtension.h"
#include "Core/Logger/LogFactory.h"

#include "platform/system/Bundle.h"
#include "platform/base/Crypto.h"
#include "platform/system/DeviceFacts.h"
#include "platform/storage/UserDefaults.h"

#include <array>
#include <atomic>
#include <cstdint>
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

namespace {
// The application's part of the machine-derived identifier: fixed, so the identifier stays
// the same, and ours alone, so it matches no other program's identifier of this machine.
constexpr std::array<std::uint8_t, 16> machineIdentifierApplication{0xd9, 0x02, 0x41, 0x32, 0x3e, 0x5e, 0xce, 0xaf,
                                                                    0x8c, 0xca, 0x2e, 0x79, 0xe5, 0x38, 0x6a, 0xee};

std::mutex machineRootMutex;
std::filesystem::path& machineRoot() {
    static std::filesystem::path root = "/";
    return root;
}

enum class SerialSource { firmware, machineIdentifier, none };
// What the last call fell back to: the log tells of a fallback when it starts, not per call.
std::atomic<SerialSource> lastSource{SerialSource::firmware};
} // namespace

void DeviceHelper::setMachineRoot(std::filesystem::path root) {
    std::lock_guard lock(machineRootMutex);
    machineRoot() = std::move(root);
}

std::optional<std::string> DeviceHelper::serialNumber() {
    std::filesystem::path root;
    {
        std::lock_guard lock(machineRootMutex);
        root = machineRoot();
    }
    return serialNumber(platform::DeviceFacts(root));
}

std::optional<std::string> DeviceHelper::serialNumber(const platform::DeviceFacts& facts) {
    if (auto serial = facts.serialNumber()) {
        lastSource = SerialSource::firmware;
        return serial;
    }
    auto derived = facts.machineSpecificIdentifier(machineIdentifierApplication);
    const auto source = derived ? SerialSource::machineIdentifier : SerialSource::none;
    if (lastSource.exchange(source) != source) {
        LogFactory::sharedLogger()->info(
            derived ? "[Helper] Can't read the firmware (DMI) serial number; the device identifier is derived from the machine ID"
                    : "[Helper] Can't read the firmware (DMI) serial number nor the machine ID; the device identifier is the "
                      "stored generated one");
    }
    return derived;
}

std::optional<std::string> DeviceHelper::appVersion() { return shortVersionString(platform::Bundle::main()); }

std::optional<std::string> DeviceHelper::buildVersion() { return velmora::buildVersion(platform::Bundle::main()); }

std::optional<std::string> DeviceHelper::infoValue(const std::string& key) {
    return infoString(platform::Bundle::main(), key);
}

} // namespace velmora
