#pragma once

#include "platform/base/ErrorObject.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace platform {

// An error value as the tunnel links carry it (the provider channel, the tunnel service):
// {"domain", "code", "message"}, found under a message's "error" member.
struct ErrorObjectJSON {
    static nlohmann::json encode(const ErrorObject& error);
    // The message's "error" member; none when it has no such object. Missing fields read as
    // the VPN error domain, code 0 and no text.
    static std::optional<ErrorObject> decodeMember(const nlohmann::json& message);
};

} // namespace platform
