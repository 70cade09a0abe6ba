/*
 * Turns an error into a JSON object and back; encode returns the bare object, while decodeMember
 * looks for it under the message's "error" member.
 */
#include "platform/tunnels/ErrorObjectJSON.h"

#include "platform/tunnels/NEVPNError.h"

#include <string>

namespace platform {

nlohmann::json ErrorObjectJSON::encode(const ErrorObject& error) {
    return {{"domain", error.domain}, {"code", error.code}, {"message", error.localizedDescription}};
}

std::optional<ErrorObject> ErrorObjectJSON::decodeMember(const nlohmann::json& message) {
    if (!message.is_object() || !message.contains("error") || !message["error"].is_object()) return std::nullopt;
    const auto& e = message["error"];
    ErrorObject error;
    // Absent keys take defaults, so an empty "error" object still decodes, with code 0.
    error.domain = e.value("domain", std::string(NEVPNErrorDomain));
    error.code = e.value("code", 0L);
    error.localizedDescription = e.value("message", std::string());
    return error;
}

} // namespace platform
