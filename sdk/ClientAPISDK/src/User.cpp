/*
 * Builds a user from given values or from the "id" and "username" keys of a JSON object.
 */
#include "ClientAPISDK/User.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

User::User(std::optional<std::int64_t> id_, std::optional<std::string> username_)
    : id(id_), username(std::move(username_)) {}

User::User(DecodeTag, const nlohmann::json& object)
    : id(decoding::field<std::int64_t>(object, "id")), username(decoding::field<std::string>(object, "username")) {}

} // namespace clientapi
