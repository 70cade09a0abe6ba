/*
 * Supplies the two texts of a sign-in error: a fixed case name for logs and what(), and one
 * localized message that is the same for all cases.
 */
#include "Auth/AuthenticatorError.h"

#include "Core/LocalizedString.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

namespace velmora {

const char* AuthenticatorError::caseName(Case kind) {
    switch (kind) {
    case Case::appCancelled: return "appCancelled";
    case Case::noRedirectUrl: return "noRedirectUrl";
    case Case::noOrganizationId: return "noOrganizationId";
    case Case::noAuthCode: return "noAuthCode";
    case Case::noAuthData: return "noAuthData";
    case Case::invalidCallback: return "invalidCallback";
    case Case::unknownError: return "unknownError";
    }
    // The switch has no default, so a compiler can warn when a new case is not handled; this line
    // covers a value outside the enum.
    return "unknownError";
}

std::string AuthenticatorError::errorDescription() const {
    LogFactory::sharedLogger()->debug(std::string("[AuthenticatorError] Get description of: ") + caseName(kind_));
    return localizedString("API_UNKNOWN_ERROR");
}

} // namespace velmora
