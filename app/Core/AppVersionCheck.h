#pragma once

#include <optional>
#include <string>

namespace velmora {

// The service's verdict on the running application version.
struct AppVersionCheck {
    enum class Status { supported, warning, critical };

    Status status = Status::supported;
    std::optional<std::string> supportedVersion;

    friend bool operator==(const AppVersionCheck&, const AppVersionCheck&) = default;
};

} // namespace velmora
