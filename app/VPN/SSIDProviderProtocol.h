#pragma once

#include <optional>
#include <string>

namespace velmora {

// The name of the Wi-Fi network the Mac is on, if any.
class SSIDProviderProtocol {
public:
    virtual ~SSIDProviderProtocol() = default;
    virtual std::optional<std::string> currentSSID() const = 0;
};

} // namespace velmora
