/*
 * Decodes an error body of the form {"errors": {"code": 1005, "message": "..."}}. Malformed JSON,
 * a missing code or a field of the wrong type yields nullopt instead of an exception.
 */
#include "ClientAPISDK/APIError.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

APIError::APIError(std::int64_t code_, std::optional<std::string> message_) : code(code_), message(std::move(message_)) {}

std::optional<APIError> APIError::decode(std::string_view bytes) {
    // The last argument turns parse exceptions off, so bad input comes back as a discarded value.
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto errors = json.find("errors");
    if (errors == json.end() || !errors->is_object()) return std::nullopt;
    auto code = errors->find("code");
    if (code == errors->end()) return std::nullopt;
    try {
        return APIError(decoding::integer(*code), decoding::field<std::string>(*errors, "message"));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace clientapi
