/*
 * Holds an optional latitude and longitude, given directly in that order or read from the JSON
 * keys of the same names.
 */
#include "ClientAPISDK/Location.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

Location::Location(std::optional<double> latitude_, std::optional<double> longitude_)
    : latitude(latitude_), longitude(longitude_) {}

Location::Location(DecodeTag, const nlohmann::json& object)
    : latitude(decoding::field<double>(object, "latitude")), longitude(decoding::field<double>(object, "longitude")) {}

} // namespace clientapi
