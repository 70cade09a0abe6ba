#include "UI/Screens/Onboarding/Logic/SignInErrorText.h"

#include "API/B2BException.h"
#include "Auth/AuthenticatorError.h"
#include "Core/LocalizedString.h"

#include "ClientAPISDK/ClientAPIException.h"

namespace velmora {

std::string signInErrorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const B2BException& b2b) {
        return b2b.errorDescription().empty() ? unknownAPIErrorMessage() : b2b.errorDescription();
    } catch (const clientapi::ClientAPIException& api) {
        // The exception's own text starts with its case name, which is for the log.
        return api.errorDescription().empty() ? unknownAPIErrorMessage() : api.errorDescription();
    } catch (const AuthenticatorError& auth) {
        return auth.errorDescription().empty() ? unknownAPIErrorMessage() : auth.errorDescription();
    } catch (const std::exception& other) {
        std::string text = other.what();
        return text.empty() ? unknownAPIErrorMessage() : text;
    } catch (...) {
    }
    return unknownAPIErrorMessage();
}

} // namespace velmora
