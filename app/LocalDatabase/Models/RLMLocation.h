#pragma once

#include "ClientAPISDK/Location.h"

namespace velmora {

// The location of a server (and, in files older than version 28, of the member).
class RLMLocation {
public:
    static constexpr const char* className = "RLMLocation";

    RLMLocation() = default;
    explicit RLMLocation(const clientapi::Location& location)
        : latitude(location.latitude.value_or(0)), longitude(location.longitude.value_or(0)) {}

    double latitude = 0;
    double longitude = 0;

    clientapi::Location toModel() const { return clientapi::Location(latitude, longitude); }
};

} // namespace velmora
