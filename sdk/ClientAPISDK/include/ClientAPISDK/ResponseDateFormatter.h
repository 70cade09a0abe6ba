#pragma once

#include "platform/concurrency/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace clientapi {

// The one date format of the service's JSON and of the dates the SDK sends:
// "yyyy-MM-dd HH:mm:ss" in GMT, ISO calendar, POSIX locale, strict parsing.
// The hour is the 24-hour field: an afternoon expiry such as "2027-03-01 15:30:00"
// must read as 15:30, not fail the whole response.
class ResponseDateFormatter {
public:
    static constexpr const char* pattern = "yyyy-MM-dd HH:mm:ss";

    // The process-wide formatter; safe to use from several threads at once.
    static const ResponseDateFormatter& shared();

    // The instant the text names, or nothing when the text does not match the pattern whole.
    std::optional<platform::WallTime> date(std::string_view text) const;
    // The instant as text in the pattern (whole seconds, rounded down).
    std::string string(platform::WallTime instant) const;
};

} // namespace clientapi
