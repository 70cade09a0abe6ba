/*
 * Builds a service from given values or from a JSON object, reading each member from its own key.
 */
#include "ClientAPISDK/Service.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

Service::Service(std::optional<std::int64_t> id_, std::optional<std::int64_t> parentId_,
                 std::optional<std::string> name_, std::optional<std::string> identifier_)
    : id(id_), parentId(parentId_), name(std::move(name_)), identifier(std::move(identifier_)) {}

// The unnamed tag has no effect beyond selecting this constructor. parentId is read from
// "parent_id".
Service::Service(DecodeTag, const nlohmann::json& object)
    : id(decoding::field<std::int64_t>(object, "id")),
      parentId(decoding::field<std::int64_t>(object, "parent_id")),
      name(decoding::field<std::string>(object, "name")),
      identifier(decoding::field<std::string>(object, "identifier")) {}

} // namespace clientapi
