#pragma once

#include <exception>

namespace velmora {

// The two-factor flows' own failures; no user-facing texts of their own.
class TwoFactorServiceError : public std::exception {
public:
    enum class Case {
        twoFactorFlowCanceled,
        twoFactorMethodsMissing,
        twoFactorMethodIsEnabledAlready,
        twoFactorMethodIsDisabledAlready,
        twoFactorActivationKeyMissing,
        twoFactorMethodIsNotsupported,
        twoFactorMethodDeletionCanceled,
    };

    explicit TwoFactorServiceError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    const char* what() const noexcept override;

private:
    Case kind_;
};

// True exactly for the service's "expired or unknown two-factor token" error, whatever its
// code and message.
bool isInvalidMultiFactorTokenError(const std::exception_ptr& error);

} // namespace velmora
