#include "Models/TwoFactorSetupToken.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace velmora {

TwoFactorSetupToken::TwoFactorSetupToken(const nlohmann::json& object) {
    auto found = clientapi::decoding::field<std::string>(object, "2fa_setup_token");
    if (!found) throw clientapi::DecodingError("missing 2fa_setup_token");
    token = std::move(*found);
}

} // namespace velmora
