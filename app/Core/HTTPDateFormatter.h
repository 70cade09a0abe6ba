#pragma once

#include "platform/Clock.h"

#include <optional>
#include <string>

namespace velmora {

// HTTP dates ("E, dd MMM yyyy HH:mm:ss zzz" in GMT, English names), as in the
// service's Date and Expires headers: "Tue, 05 Mar 2024 14:07:09 GMT".
class HTTPDateFormatter {
public:
    std::string string(platform::WallTime date) const;
    // The date of such a text; the zone may be written "GMT" or "UTC".
    std::optional<platform::WallTime> date(const std::string& text) const;
};

// The shared formatter (it has no state).
const HTTPDateFormatter& httpDateFormatter();

} // namespace velmora
