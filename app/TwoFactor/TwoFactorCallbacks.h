#pragma once

#include <exception>
#include <functional>

namespace velmora {

// What the two-factor screens hand the flows: a callback for a failure to show, and one for
// a step that succeeded (either may be empty).
using TwoFactorErrorCallback = std::function<void(std::exception_ptr)>;
using TwoFactorSuccessCallback = std::function<void()>;

} // namespace velmora
