#include "TwoFactor/TwoFactorServiceError.h"

#include "API/B2BException.h"

#include "ClientAPISDK/Error.h"

namespace velmora {

const char* TwoFactorServiceError::what() const noexcept {
    switch (kind_) {
    case Case::twoFactorFlowCanceled: return "twoFactorFlowCanceled";
    case Case::twoFactorMethodsMissing: return "twoFactorMethodsMissing";
    case Case::twoFactorMethodIsEnabledAlready: return "twoFactorMethodIsEnabledAlready";
    case Case::twoFactorMethodIsDisabledAlready: return "twoFactorMethodIsDisabledAlready";
    case Case::twoFactorActivationKeyMissing: return "twoFactorActivationKeyMissing";
    case Case::twoFactorMethodIsNotsupported: return "twoFactorMethodIsNotsupported";
    case Case::twoFactorMethodDeletionCanceled: return "twoFactorMethodDeletionCanceled";
    }
    return "TwoFactorServiceError";
}

bool isInvalidMultiFactorTokenError(const std::exception_ptr& error) {
    const auto* exception = clientapi::errorAs<B2BException>(error);
    return exception && exception->kind() == B2BException::Case::invalidMultiFactorToken;
}

} // namespace velmora
