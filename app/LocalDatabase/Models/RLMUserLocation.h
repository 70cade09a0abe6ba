#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/UserLocation.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The stored location of the member (linked from the stored user).
class RLMUserLocation {
public:
    static constexpr const char* className = "RLMUserLocation";

    RLMUserLocation() = default;
    explicit RLMUserLocation(const UserLocation& userLocation);

    std::optional<std::string> country;
    std::optional<std::string> countryCode;
    std::optional<double> latitude;
    std::optional<double> longitude;

    UserLocation toModel() const;

    // Stores a new row and gives its rowid.
    int64_t add(DatabaseConnection& connection) const;
    static std::optional<RLMUserLocation> find(DatabaseConnection& connection, int64_t rowid);
    static void remove(DatabaseConnection& connection, int64_t rowid);
};

} // namespace velmora
