#pragma once

#include "Models/AuthMethod.h"
#include "Common/Logic/Color.h"

#include <optional>
#include <string>

namespace velmora {

// How a sign-in method looks on the sign-in screens.
struct AuthMethodPresentation {
    std::optional<std::string> buttonBackgroundImage;
    std::optional<std::string> methodImage;
    std::string signInTitleKey;       // empty: no title
    Color titleColor;
    std::optional<std::string> imageName;  // the side image; none gives the default
    std::string loginRequirementKey;  // empty: no description
    std::optional<std::string> analyticsAction;  // single sign-on providers only

    static AuthMethodPresentation of(AuthMethod method);
};

} // namespace velmora
