/*
 * Builds a token set from given values or from JSON, and writes it back to JSON under the same
 * three keys, so what encode() produces can be decoded again.
 */
#include "ClientAPISDK/Tokens.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

Tokens::Tokens(std::optional<std::int64_t> userId_, std::optional<std::string> token_,
               std::optional<std::string> refreshToken_)
    : userId(std::move(userId_)), token(std::move(token_)), refreshToken(std::move(refreshToken_)) {}

Tokens::Tokens(DecodeTag, const nlohmann::json& object)
    : userId(decoding::field<std::int64_t>(object, "user_id")),
      token(decoding::field<std::string>(object, "token")),
      refreshToken(decoding::field<std::string>(object, "renew_token")) {}

nlohmann::json Tokens::encode() const {
    // A default-built json value is null, so starting from object() gives an object from the
    // outset.
    nlohmann::json object = nlohmann::json::object();
    decoding::encodeField(object, "user_id", userId);
    decoding::encodeField(object, "token", token);
    // The key must stay the same as in the decoding constructor, or stored tokens would lose their
    // refresh token.
    decoding::encodeField(object, "renew_token", refreshToken);
    return object;
}

} // namespace clientapi
