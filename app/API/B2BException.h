#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace velmora {

// The application's server errors. Each carries the server's code and the application's
// own text for it; the text is the error's description (empty when absent).
class B2BException : public std::exception {
public:
    enum class Case {
        invalidCredentials,
        authTypeNotExist,
        invalidGoogleToken,
        tokenNotFound,
        invalidMultiFactorCode,
        invalidMultiFactorToken,
        organizationNotFound,
        memberNotFound,
        serverBundleNotFound,
        locationCouldNotBeDetermined,
        unableToGetRecommendations,
        invalidIpAddress,
        requestValidationFailed,
        authMethodDisabled,
        invalidEntraIDToken,
        noAvailableAuthSettings,
        invalidOktaAuthToken,
        invalidOktaScopes,
        unableToVerifyEmailFromAccessToken,
        missingMFACode,
        unableToLogInInactiveMembers,
        memberIsSuspended,
        authInfoNotFound,
        platformNotFound,
        mandatoryAuthSettingNotAvailable,
        platformNotConfigured,
        authProviderClassNotFound,
        emptyResponse,
        twoFactorAuthRequired,
        twoFactorSetupRequired,
        noNetwork,
        unableToLogInInvitedMembers,
        smartAccessNameIsAlreadyTaken,
        ferrowaveKeyAlreadyExists,
        connectionLocationCannotBeFound,
        organizationSettingNotFoundOrDisabled,
    };

    B2BException(Case kind, std::optional<std::int64_t> code = std::nullopt,
                 std::optional<std::string> message = std::nullopt)
        : kind_(kind), code_(code), message_(std::move(message)), description_(message_.value_or("")) {}

    Case kind() const { return kind_; }
    const std::optional<std::int64_t>& code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case kind_;
    std::optional<std::int64_t> code_;
    std::optional<std::string> message_;
    std::string description_;
};

// A success that did not carry what the caller needs.
class ResponseError : public std::exception {
public:
    enum class Case { noResponseData, invalidResponseData };
    explicit ResponseError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    const char* what() const noexcept override {
        return kind_ == Case::noResponseData ? "noResponseData" : "invalidResponseData";
    }

private:
    Case kind_;
};

// The service's error body: its numeric code, and the application's text for that code
// (the body's own message is never used).
struct B2BError {
    std::int64_t code = 0;
    std::optional<std::string> message;

    // Nothing when the body has no integer "code".
    static std::optional<B2BError> decode(const std::string& body, std::string* failure = nullptr);
};

} // namespace velmora
