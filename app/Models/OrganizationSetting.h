#pragma once

#include <optional>
#include <string>

namespace velmora {

// One setting the organization sends (forced threat block, biometrics, always-on VPN ...).
class OrganizationSetting {
public:
    OrganizationSetting() = default;
    OrganizationSetting(std::optional<std::string> identifier, std::optional<std::string> type,
                        std::optional<std::string> group, std::optional<std::string> description,
                        std::optional<std::string> value)
        : identifier(std::move(identifier)),
          type(std::move(type)),
          group(std::move(group)),
          description(std::move(description)),
          value(std::move(value)) {}

    std::optional<std::string> identifier;
    std::optional<std::string> type;
    std::optional<std::string> group;
    std::optional<std::string> description;
    std::optional<std::string> value;

    friend bool operator==(const OrganizationSetting&, const OrganizationSetting&) = default;
};

} // namespace velmora
