#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/OrganizationSetting.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class RLMOrganizationSetting {
public:
    static constexpr const char* className = "RLMOrganizationSetting";

    RLMOrganizationSetting() = default;
    explicit RLMOrganizationSetting(const OrganizationSetting& setting)
        : identifier(setting.identifier),
          type(setting.type),
          group(setting.group),
          descriptionString(setting.description),
          value(setting.value) {}

    std::optional<std::string> identifier;
    std::optional<std::string> type;
    std::optional<std::string> group;
    std::optional<std::string> descriptionString;
    std::optional<std::string> value;

    OrganizationSetting toModel() const { return OrganizationSetting(identifier, type, group, descriptionString, value); }

    static std::vector<RLMOrganizationSetting> all(DatabaseConnection& connection) { return allIn(connection, className); }
    static void add(DatabaseConnection& connection, const std::vector<RLMOrganizationSetting>& settings) {
        addTo(connection, className, settings);
    }
    static void deleteAll(DatabaseConnection& connection) { deleteAllIn(connection, className); }

protected:
    // Both setting classes have the same properties in tables of their own.
    static std::vector<RLMOrganizationSetting> allIn(DatabaseConnection& connection, const std::string& table);
    static void addTo(DatabaseConnection& connection, const std::string& table,
                      const std::vector<RLMOrganizationSetting>& settings);
    static void deleteAllIn(DatabaseConnection& connection, const std::string& table);
};

// The organization settings the member has acknowledged: same properties, own table.
class RLMAcknowledgedOrganizationSetting : public RLMOrganizationSetting {
public:
    static constexpr const char* className = "RLMAcknowledgedOrganizationSetting";

    static std::vector<RLMOrganizationSetting> all(DatabaseConnection& connection) { return allIn(connection, className); }
    static void add(DatabaseConnection& connection, const std::vector<RLMOrganizationSetting>& settings) {
        addTo(connection, className, settings);
    }
    static void deleteAll(DatabaseConnection& connection) { deleteAllIn(connection, className); }
};

} // namespace velmora
