#pragma once

#include "Models/TwoFactorAuthMethod.h"

#include <string>
#include <vector>

namespace velmora {

// The rows of the choose-method screen: the headline, then the authenticator app and SMS,
// whatever the member already has.
class Choose2FAMethodDataProvider {
public:
    struct ViewType {
        enum class Kind { headlines, method };
        Kind kind;
        TwoFactorAuthMethod::Method method = TwoFactorAuthMethod::Method::unknown;
        std::string title;
        std::string subtitle;
        std::string buttonTitle;
        friend bool operator==(const ViewType&, const ViewType&) = default;
    };

    // Both texts already localized by the caller.
    Choose2FAMethodDataProvider(std::string title, std::string subtitle)
        : title(std::move(title)), subtitle(std::move(subtitle)) {}

    std::vector<ViewType> items() const;

    const std::string title;
    const std::string subtitle;
};

} // namespace velmora
