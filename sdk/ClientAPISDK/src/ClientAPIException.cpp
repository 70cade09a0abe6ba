/*
 * Turns a server error code into an exception case and composes the exception's text. Both
 * unknown() and the constructor taking an APIError go through the constructor taking a case, so
 * the case, code, message and what_ are set in one place.
 */
#include "ClientAPISDK/ClientAPIException.h"

namespace clientapi {

namespace {
// Codes 1003 and 1009 share a case. A code with no entry, such as 1010, becomes internalException
// and not unknownException; the number itself is still kept in the exception's code_.
ClientAPIException::Case caseForCode(std::int64_t code) {
    using C = ClientAPIException::Case;
    switch (code) {
    case 1000: return C::mandatoryParameterMissingException;
    case 1001: return C::unauthorizedException;
    case 1002: return C::invalidAuthorizationHeaderException;
    case 1003:
    case 1009: return C::invalidRenewTokenException;
    case 1004: return C::invalidXIdentityException;
    case 1005: return C::invalidPasswordException;
    case 1006: return C::userAlreadyExistsException;
    case 1007: return C::invalidUsernameException;
    case 1008: return C::invalidIPAddressException;
    case 1011: return C::unableToFindRecommendedBundleException;
    case 2004: return C::usernameMustNotBeEmptyException;
    case 2005: return C::passwordMustNotBeEmptyException;
    default: return C::internalException;
    }
}
} // namespace

// An unknownException drops its message. what_ is composed here so that what() can return a
// pointer without allocating: invalidPasswordException with code 1005 and message "Too short"
// gives "invalidPasswordException (1005): Too short". An absent or empty message leaves out the
// colon as well.
ClientAPIException::ClientAPIException(Case kind, std::optional<std::int64_t> code, std::optional<std::string> message)
    : kind_(kind), code_(code), message_(kind == Case::unknownException ? std::nullopt : std::move(message)) {
    what_ = std::string(caseName(kind_));
    if (code_) what_ += " (" + std::to_string(*code_) + ")";
    if (message_ && !message_->empty()) what_ += ": " + *message_;
}

ClientAPIException ClientAPIException::unknown(std::optional<std::int64_t> code) {
    return ClientAPIException(Case::unknownException, code);
}

// With no APIError the case is internalException, without a code or a message.
ClientAPIException::ClientAPIException(const std::optional<APIError>& apiError)
    : ClientAPIException(apiError ? caseForCode(apiError->code) : Case::internalException,
                         apiError ? std::optional<std::int64_t>(apiError->code) : std::nullopt,
                         apiError ? apiError->message : std::nullopt) {}

// Gives the message alone, without case name or code, and an empty string when there is none;
// what() has the full text.
std::string ClientAPIException::errorDescription() const {
    if (kind_ == Case::unknownException) return {};
    return message_.value_or("");
}

// The pointer is valid only while this exception object lives.
const char* ClientAPIException::what() const noexcept { return what_.c_str(); }

// The switch has no default, so a compiler with switch warnings on can point out a new case that
// lacks a name. The return after it serves values that match no case.
const char* ClientAPIException::caseName(Case kind) {
    switch (kind) {
    case Case::unknownException: return "unknownException";
    case Case::mandatoryParameterMissingException: return "mandatoryParameterMissingException";
    case Case::unauthorizedException: return "unauthorizedException";
    case Case::invalidAuthorizationHeaderException: return "invalidAuthorizationHeaderException";
    case Case::invalidRenewTokenException: return "invalidRenewTokenException";
    case Case::invalidXIdentityException: return "invalidXIdentityException";
    case Case::invalidPasswordException: return "invalidPasswordException";
    case Case::userAlreadyExistsException: return "userAlreadyExistsException";
    case Case::invalidUsernameException: return "invalidUsernameException";
    case Case::invalidIPAddressException: return "invalidIPAddressException";
    case Case::invalidRenewTokenDateException: return "invalidRenewTokenDateException";
    case Case::unableToFindRecommendedBundleException: return "unableToFindRecommendedBundleException";
    case Case::internalException: return "internalException";
    case Case::usernameMustNotBeEmptyException: return "usernameMustNotBeEmptyException";
    case Case::passwordMustNotBeEmptyException: return "passwordMustNotBeEmptyException";
    }
    return "unknownException";
}

} // namespace clientapi
