#pragma once

#include <exception>
#include <string>

namespace velmora {

// Why a sign-in ended without tokens. Every case reads as the unknown-error text; the
// member-cancelled case is a silent end for callers.
class AuthenticatorError : public std::exception {
public:
    enum class Case { appCancelled, noRedirectUrl, noOrganizationId, noAuthCode, noAuthData, invalidCallback, unknownError };
    explicit AuthenticatorError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    static const char* caseName(Case kind);
    // Logs which case is asked for, then gives the unknown-error text.
    std::string errorDescription() const;
    const char* what() const noexcept override { return caseName(kind_); }

private:
    Case kind_;
};

// The browser could not be opened.
class AuthUIPresenterError : public std::exception {
public:
    enum class Case { userCancelled, couldNotOpenURL };
    explicit AuthUIPresenterError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    const char* what() const noexcept override { return kind_ == Case::userCancelled ? "userCancelled" : "couldNotOpenURL"; }

private:
    Case kind_;
};

} // namespace velmora
