/*
 * Models a server bundle that can itself contain bundles, so values form a tree. It is filled from
 * ready values or from JSON keys, and can be compared and asked about its technologies.
 */
#include "ClientAPISDK/ServerBundle.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <algorithm>

namespace clientapi {

ServerBundle::ServerBundle(std::optional<std::int64_t> id_, std::optional<std::string> identifier_,
                           std::optional<std::string> name_, std::optional<std::string> type_,
                           std::optional<bool> smartAccessEnabled_, std::optional<std::vector<Technology>> technologies_,
                           std::optional<std::vector<ServerBundle>> bundles_)
    : id(id_), identifier(std::move(identifier_)), name(std::move(name_)), type(std::move(type_)),
      smartAccessEnabled(smartAccessEnabled_), technologies(std::move(technologies_)), bundles(std::move(bundles_)) {}

// The list fields use the same field helper as the plain ones, with vectors of Technology and of
// ServerBundle itself. One key is spelled differently from its member: smart_access_enabled.
ServerBundle::ServerBundle(DecodeTag, const nlohmann::json& object)
    : id(decoding::field<std::int64_t>(object, "id")),
      identifier(decoding::field<std::string>(object, "identifier")),
      name(decoding::field<std::string>(object, "name")),
      type(decoding::field<std::string>(object, "type")),
      smartAccessEnabled(decoding::field<bool>(object, "smart_access_enabled")),
      technologies(decoding::field<std::vector<Technology>>(object, "technologies")),
      bundles(decoding::field<std::vector<ServerBundle>>(object, "bundles")) {}

// Looks at this bundle's own technologies and does not descend into nested bundles. Both an absent
// and an empty list give false.
bool ServerBundle::hasTunnelCidrs() const {
    if (!technologies) return false;
    return std::any_of(technologies->begin(), technologies->end(),
                       [](const Technology& technology) { return technology.hasTunnelCidrs(); });
}

// Comparing bundles recurses through the whole tree, and list order matters. An absent list is not
// equal to an empty one.
bool ServerBundle::operator==(const ServerBundle& other) const {
    return id == other.id && identifier == other.identifier && name == other.name && type == other.type &&
           smartAccessEnabled == other.smartAccessEnabled && technologies == other.technologies &&
           bundles == other.bundles;
}

} // namespace clientapi
