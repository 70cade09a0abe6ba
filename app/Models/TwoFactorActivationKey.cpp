#include "Models/TwoFactorActivationKey.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace velmora {

TwoFactorActivationKey::TwoFactorActivationKey(const nlohmann::json& object) {
    auto found = clientapi::decoding::field<std::string>(object, "token");
    if (!found) throw clientapi::DecodingError("missing token");
    token = std::move(*found);
}

} // namespace velmora
