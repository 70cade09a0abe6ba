#pragma once

#include "Models/TwoFactorAuthMethod.h"
#include "Models/TwoFactorRecoveryCodesList.h"

#include <string>
#include <vector>

namespace velmora {

// The recovery codes of a finished set-up, arranged for the grid.
class RecoveryCodesDataProvider {
public:
    static constexpr std::size_t codesPerRow = 4;

    explicit RecoveryCodesDataProvider(TwoFactorRecoveryCodesList codesList) : codesList(std::move(codesList)) {}

    // The codes upper-cased, in order, in rows of four; the last row holds the rest.
    std::vector<std::vector<std::string>> rows() const;

    // The screen's texts for the method that was set up.
    static std::string title(TwoFactorAuthMethod::Method method);
    static std::string alertSubtitle(TwoFactorAuthMethod::Method method);

    const TwoFactorRecoveryCodesList codesList;
};

// What the recovery-code entry at sign-in accepts: ten letters or digits.
struct RecoveryCodeInputRules {
    static constexpr int codeLength = 10;
    static bool isComplete(const std::string& code) { return static_cast<int>(code.size()) == codeLength; }
};

} // namespace velmora
