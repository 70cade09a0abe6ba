#pragma once

#include "platform/system/DeviceFacts.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The identity of this machine and installation, and the application's versions.
// Callers that need a device identifier prefer serialNumber() and fall back to
// deviceIdentifier() only when there is no serial number; they ask anew each time.
class DeviceHelper {
public:
    DeviceHelper() = delete;

    static constexpr const char* identifierKey = "identifier_for_vendor";

    // A generated identifier (upper-case UUID), stored in the standard user defaults on
    // first use and kept from then on, across logouts.
    static std::string deviceIdentifier();
    // The machine's firmware (DMI) serial number where it can be read (usually by root
    // only); else an identifier of ours derived from the machine ID, the same on every call,
    // across launches and for every user of this computer; nothing when neither exists.
    // Falling back is logged once, not on every call.
    static std::optional<std::string> serialNumber();
    static std::optional<std::string> serialNumber(const platform::DeviceFacts& facts);
    // Where serialNumber() reads the machine's files ("/" unless a test stands another
    // machine's files in).
    static void setMachineRoot(std::filesystem::path root);
    static std::optional<std::string> appVersion();
    static std::optional<std::string> buildVersion();
    static std::optional<std::string> infoValue(const std::string& key);
};

} // namespace velmora
