#include "LocalDatabase/Models/RLMUser.h"

namespace velmora {

RLMUser::RLMUser(const B2BUser& user)
    : identifier(user.identifier),
      name(user.name),
      email(user.email),
      countryCode(user.countryCode),
      showTermsOfService(user.showTermsOfService) {
    if (user.location) location = RLMUserLocation(*user.location);
}

B2BUser RLMUser::toModel() const {
    std::optional<UserLocation> userLocation;
    if (location) userLocation = location->toModel();
    return B2BUser(identifier, name, email, std::nullopt, userLocation, countryCode, showTermsOfService);
}

std::vector<RLMUser> RLMUser::all(DatabaseConnection& connection) {
    std::vector<RLMUser> users;
    std::vector<std::optional<int64_t>> locations;
    auto& select = connection.prepare(
        "SELECT \"identifier\", \"name\", \"email\", \"location\", \"countryCode\", \"showTermsOfService\" "
        "FROM \"RLMInternalUser\" ORDER BY rowid");
    while (select.step()) {
        RLMUser user;
        user.identifier = select.text(0);
        user.name = select.optionalText(1);
        user.email = select.optionalText(2);
        locations.push_back(select.optionalInt64(3));
        user.countryCode = select.optionalText(4);
        user.showTermsOfService = select.boolean(5);
        users.push_back(std::move(user));
    }
    select.reset();
    for (size_t i = 0; i < users.size(); ++i) {
        if (locations[i]) users[i].location = RLMUserLocation::find(connection, *locations[i]);
    }
    return users;
}

void RLMUser::add(DatabaseConnection& connection, UpdatePolicy policy) const {
    if (policy == UpdatePolicy::all) {
        auto& previous = connection.prepare("SELECT \"location\" FROM \"RLMInternalUser\" WHERE \"identifier\" = ?");
        previous.bind(1, identifier);
        std::optional<int64_t> previousLocation;
        if (previous.step()) previousLocation = previous.optionalInt64(0);
        previous.reset();
        if (previousLocation) RLMUserLocation::remove(connection, *previousLocation);
    }
    std::optional<int64_t> locationRow;
    if (location) locationRow = location->add(connection);
    std::string sql =
        "INSERT INTO \"RLMInternalUser\" (\"identifier\", \"name\", \"email\", \"location\", \"countryCode\", "
        "\"showTermsOfService\") VALUES (?, ?, ?, ?, ?, ?)";
    if (policy == UpdatePolicy::all) {
        sql += " ON CONFLICT (\"identifier\") DO UPDATE SET \"name\" = excluded.\"name\", \"email\" = "
               "excluded.\"email\", \"location\" = excluded.\"location\", \"countryCode\" = excluded.\"countryCode\", "
               "\"showTermsOfService\" = excluded.\"showTermsOfService\"";
    }
    auto& insert = connection.prepare(sql);
    insert.bind(1, identifier).bind(2, name).bind(3, email).bind(4, locationRow).bind(5, countryCode);
    insert.bind(6, showTermsOfService);
    insert.run();
}

void RLMUser::deleteAll(DatabaseConnection& connection) {
    connection.exec(
        "DELETE FROM \"RLMUserLocation\" WHERE rowid IN (SELECT \"location\" FROM \"RLMInternalUser\" WHERE "
        "\"location\" IS NOT NULL)");
    connection.exec("DELETE FROM \"RLMInternalUser\"");
}

} // namespace velmora
