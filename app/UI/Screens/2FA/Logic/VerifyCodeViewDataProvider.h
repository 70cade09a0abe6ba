#pragma once

#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

#include <memory>
#include <vector>

namespace velmora {

// One part of the verify-code screen.
enum class VerifyCodeViewType { placeholder, enable, resend, timer, alternateMethod, recovery };

// Which parts the verify-code screen shows, from its adapter's flow.
class VerifyCodeViewDataProvider {
public:
    explicit VerifyCodeViewDataProvider(std::shared_ptr<VerifyCodeAdapter> adapter) : adapter(std::move(adapter)) {}

    // Set-up: the enable button (and resend with its countdown for SMS). Sign-in: resend
    // and countdown for SMS, the alternate method when there is one, and the recovery code
    // unless the method is already the recovery code.
    std::vector<VerifyCodeViewType> viewTypes() const;

    const std::shared_ptr<VerifyCodeAdapter> adapter;
};

} // namespace velmora
