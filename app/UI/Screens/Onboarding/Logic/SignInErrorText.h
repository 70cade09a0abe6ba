#pragma once

#include <exception>
#include <string>

namespace velmora {

// The text a screen shows for a failed request: the service's message for its own errors,
// the error's description otherwise. Shown as plain text.
std::string signInErrorText(const std::exception_ptr& error);

} // namespace velmora
