#pragma once

#include "platform/DeviceFacts.h"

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
    // The machine's hardware serial number, when the system lets us read it.
    static std::optional<std::string> serialNumber();
    static std::optional<std::string> serialNumber(const platform::DeviceFacts& facts);
    static std::optional<std::string> appVersion();
    static std::optional<std::string> buildVersion();
    static std::optional<std::string> infoValue(const std::string& key);
};

} // namespace velmora
