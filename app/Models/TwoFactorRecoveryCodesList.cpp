#include "Models/TwoFactorRecoveryCodesList.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace velmora {

TwoFactorRecoveryCodesList::TwoFactorRecoveryCodesList(const nlohmann::json& object) {
    auto found = clientapi::decoding::field<std::vector<TwoFactorRecoveryCode>>(object, "recovery_codes");
    if (!found) throw clientapi::DecodingError("missing recovery_codes");
    codes = std::move(*found);
}

} // namespace velmora
