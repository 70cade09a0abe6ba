/*
 * Builds an IPInsight either from ready values or from a JSON object, where decoding::field reads
 * one key per member. Each value is optional, so a partly filled insight can be represented.
 */
#include "ClientAPISDK/IPInsight.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

// Longitude comes before latitude here, the reverse of Location's constructor. Both are optional
// doubles, so swapped arguments would still compile.
IPInsight::IPInsight(std::optional<std::string> ip_, std::optional<std::string> country_,
                     std::optional<std::string> countryCode_, std::optional<std::string> city_,
                     std::optional<std::string> isp_, std::optional<bool> isProtected_,
                     std::optional<double> longitude_, std::optional<double> latitude_)
    : ip(std::move(ip_)), country(std::move(country_)), countryCode(std::move(countryCode_)),
      city(std::move(city_)), isp(std::move(isp_)), isProtected(isProtected_), longitude(longitude_),
      latitude(latitude_) {}

// Two JSON keys differ from their members: country_code fills countryCode and protected fills
// isProtected.
IPInsight::IPInsight(DecodeTag, const nlohmann::json& object)
    : ip(decoding::field<std::string>(object, "ip")),
      country(decoding::field<std::string>(object, "country")),
      countryCode(decoding::field<std::string>(object, "country_code")),
      city(decoding::field<std::string>(object, "city")),
      isp(decoding::field<std::string>(object, "isp")),
      isProtected(decoding::field<bool>(object, "protected")),
      longitude(decoding::field<double>(object, "longitude")),
      latitude(decoding::field<double>(object, "latitude")) {}

} // namespace clientapi
