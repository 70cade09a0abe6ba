#pragma once

#include "ClientAPISDK/APIError.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace clientapi {

// The SDK's error cases. Every case carries an optional code and message, except
// unknownException, which carries only a code (HTTP status, transport code or -99).
class ClientAPIException : public std::exception {
public:
    enum class Case {
        unknownException,
        mandatoryParameterMissingException,       // 1000
        unauthorizedException,                    // 1001
        invalidAuthorizationHeaderException,      // 1002
        invalidRenewTokenException,               // 1003, 1009
        invalidXIdentityException,                // 1004
        invalidPasswordException,                 // 1005
        userAlreadyExistsException,               // 1006
        invalidUsernameException,                 // 1007
        invalidIPAddressException,                // 1008
        invalidRenewTokenDateException,           // no server code
        unableToFindRecommendedBundleException,   // 1011
        internalException,                        // every other code, and no body
        usernameMustNotBeEmptyException,          // 2004
        passwordMustNotBeEmptyException,          // 2005
    };

    ClientAPIException(Case kind, std::optional<std::int64_t> code = std::nullopt,
                       std::optional<std::string> message = std::nullopt);
    static ClientAPIException unknown(std::optional<std::int64_t> code);
    // The case for the body's code, carrying the body's code and message unchanged;
    // internalException without code or message when there is no body.
    explicit ClientAPIException(const std::optional<APIError>& apiError);

    Case kind() const { return kind_; }
    const std::optional<std::int64_t>& code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }
    // The message, or the empty text; always empty for unknownException.
    std::string errorDescription() const;
    const char* what() const noexcept override;

    static const char* caseName(Case kind);

private:
    Case kind_;
    std::optional<std::int64_t> code_;
    std::optional<std::string> message_;
    std::string what_;
};

} // namespace clientapi
