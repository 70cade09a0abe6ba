/*
 * Builds one of a user's services, with its expiry and the service it refers to, from given values
 * or from JSON.
 */
#include "ClientAPISDK/UserService.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

UserService::UserService(std::optional<std::int64_t> id_, std::optional<platform::WallTime> expiresAt_,
                         std::optional<bool> ignoreExpiresAt_, std::optional<Service> service_)
    : id(id_), expiresAt(expiresAt_), ignoreExpiresAt(ignoreExpiresAt_), service(std::move(service_)) {}

// "expires_at" is decoded to a WallTime rather than kept as text, and the nested "service" object
// is decoded as a Service.
UserService::UserService(DecodeTag, const nlohmann::json& object)
    : id(decoding::field<std::int64_t>(object, "id")),
      expiresAt(decoding::field<platform::WallTime>(object, "expires_at")),
      ignoreExpiresAt(decoding::field<bool>(object, "ignore_expires_at")),
      service(decoding::field<Service>(object, "service")) {}

} // namespace clientapi
