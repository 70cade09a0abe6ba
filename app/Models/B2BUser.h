#pragma once

#include "ClientAPISDK/JSONDecoding.h"

#include "ClientAPISDK/UserService.h"
#include "Models/UserLocation.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The signed-in member of the organization.
class B2BUser {
public:
    B2BUser() = default;
    B2BUser(std::string identifier, std::optional<std::string> name, std::optional<std::string> email,
            std::optional<std::vector<clientapi::UserService>> services, std::optional<UserLocation> location,
            std::optional<std::string> countryCode, bool showTermsOfService)
        : identifier(std::move(identifier)),
          name(std::move(name)),
          email(std::move(email)),
          services(std::move(services)),
          location(std::move(location)),
          countryCode(std::move(countryCode)),
          showTermsOfService(showTermsOfService) {}

    std::string identifier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::vector<clientapi::UserService>> services;
    std::optional<UserLocation> location;
    std::optional<std::string> countryCode;
    bool showTermsOfService = false;

    friend bool operator==(const B2BUser&, const B2BUser&) = default;
};

} // namespace velmora

// The current-member response decodes this way wherever it is decoded: "identifier" and
// "show_tos" are required, "name" and "email" optional.
namespace clientapi::decoding {
template <>
velmora::B2BUser value<velmora::B2BUser>(const nlohmann::json& json);
} // namespace clientapi::decoding
