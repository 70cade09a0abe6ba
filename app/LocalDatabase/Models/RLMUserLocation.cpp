#include "LocalDatabase/Models/RLMUserLocation.h"

namespace velmora {

RLMUserLocation::RLMUserLocation(const UserLocation& userLocation)
    : country(userLocation.country),
      countryCode(userLocation.countryCode),
      latitude(userLocation.latitude),
      longitude(userLocation.longitude) {}

UserLocation RLMUserLocation::toModel() const { return UserLocation(latitude, longitude, country, countryCode); }

int64_t RLMUserLocation::add(DatabaseConnection& connection) const {
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMUserLocation\" (\"country\", \"countryCode\", \"latitude\", \"longitude\") "
        "VALUES (?, ?, ?, ?)");
    insert.bind(1, country).bind(2, countryCode).bind(3, latitude).bind(4, longitude);
    insert.run();
    return connection.lastInsertRowId();
}

std::optional<RLMUserLocation> RLMUserLocation::find(DatabaseConnection& connection, int64_t rowid) {
    auto& select = connection.prepare(
        "SELECT \"country\", \"countryCode\", \"latitude\", \"longitude\" FROM \"RLMUserLocation\" WHERE rowid = ?");
    select.bind(1, rowid);
    std::optional<RLMUserLocation> location;
    if (select.step()) {
        location.emplace();
        location->country = select.optionalText(0);
        location->countryCode = select.optionalText(1);
        location->latitude = select.optionalReal(2);
        location->longitude = select.optionalReal(3);
    }
    select.reset();
    return location;
}

void RLMUserLocation::remove(DatabaseConnection& connection, int64_t rowid) {
    auto& remove = connection.prepare("DELETE FROM \"RLMUserLocation\" WHERE rowid = ?");
    remove.bind(1, rowid);
    remove.run();
}

} // namespace velmora
