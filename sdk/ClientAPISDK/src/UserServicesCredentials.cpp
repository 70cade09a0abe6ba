/*
 * Builds a set of service credentials from given values or from JSON. The given strings are taken
 * by value and moved into place, so passing a temporary costs no copy.
 */
#include "ClientAPISDK/UserServicesCredentials.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

UserServicesCredentials::UserServicesCredentials(std::optional<std::int64_t> id_, std::optional<std::string> username_,
                                                 std::optional<std::string> password_)
    : id(id_), username(std::move(username_)), password(std::move(password_)) {}

UserServicesCredentials::UserServicesCredentials(DecodeTag, const nlohmann::json& object)
    : id(decoding::field<std::int64_t>(object, "id")),
      username(decoding::field<std::string>(object, "username")),
      password(decoding::field<std::string>(object, "password")) {}

} // namespace clientapi
