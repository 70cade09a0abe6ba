#pragma once

#include "Models/TwoFactorActivationKey.h"

#include <string>

namespace velmora {

// The key URI an authenticator app scans:
// otpauth://totp/<organization id>?secret=<key>&issuer=Velmora. The label and the query
// values are percent-encoded by RFC 3986: everything but its unreserved characters.
std::string makeTOTPKeyURI(const std::string& organizationId, const TwoFactorActivationKey& key);

// RFC 3986 percent-encoding of everything but ALPHA, DIGIT, "-", ".", "_" and "~".
std::string percentEncodeUnreserved(const std::string& text);

} // namespace velmora
