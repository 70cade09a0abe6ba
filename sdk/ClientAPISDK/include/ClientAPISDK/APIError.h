#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clientapi {

// The service's error body: {"errors": {"code": <integer>, "message": <text, optional>}}.
class APIError {
public:
    std::int64_t code = 0;
    std::optional<std::string> message;

    APIError(std::int64_t code, std::optional<std::string> message = std::nullopt);

    // Nothing unless the bytes are such a body: "errors" present and an object (not a
    // list), "code" present and an integer, "message" absent, null or text. Other keys
    // at either level are ignored.
    static std::optional<APIError> decode(std::string_view bytes);

    bool operator==(const APIError&) const = default;
};

} // namespace clientapi
