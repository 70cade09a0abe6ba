#pragma once

#include <exception>

namespace velmora {

// A passcode the local authenticator refuses: too short to be set, or not the stored one.
class LocalAuthenticatorError : public std::exception {
public:
    enum class Case { invalidPasscode, incorrectPasscode };
    explicit LocalAuthenticatorError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    const char* what() const noexcept override {
        return kind_ == Case::invalidPasscode ? "invalidPasscode" : "incorrectPasscode";
    }
    bool operator==(const LocalAuthenticatorError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

} // namespace velmora
