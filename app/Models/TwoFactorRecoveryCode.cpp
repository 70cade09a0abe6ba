#include "Models/TwoFactorRecoveryCode.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace velmora {

TwoFactorRecoveryCode::TwoFactorRecoveryCode(const nlohmann::json& object) {
    auto found = clientapi::decoding::field<std::string>(object, "code");
    if (!found) throw clientapi::DecodingError("missing code");
    code = std::move(*found);
}

} // namespace velmora
