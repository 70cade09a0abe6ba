#pragma once

#include "ClientAPISDK/Response.h"

#include "platform/concurrency/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The pieces of a refresh manager's expiry stamp that do not depend on its data: the
// randomised fallback stamp, the server's HTTP dates and the stamp's text in log lines.
class DataUpdateStamp {
public:
    DataUpdateStamp() = delete;

    // Largest draw of the fallback's random number: 2^53.
    static constexpr std::uint64_t maximumDraw = std::uint64_t(1) << 53;

    // now + 3600 + r seconds, r uniform in [60, 3600], drawn from the secure random source.
    static double generate(double nowSeconds);
    // r for a draw k in [0, 2^53]: k = 2^53 gives exactly 3600, any other k gives
    // k * 2^-53 * 3540 + 60.
    static double randomOffset(std::uint64_t draw);
    // A uniform draw in [0, 2^53], rejection-sampled from 64-bit random words.
    static std::uint64_t draw();

    // The header as a point in time, through the shared HTTP-date formatter; the name is
    // matched in any case (HTTP/2 sends lower-case names). None when the response has no
    // headers, the field is missing or its text is not an HTTP date.
    static std::optional<platform::WallTime> headerDate(const clientapi::ResponseBase& response, std::string_view name);

    // Seconds since 1970 as the log lines write them: the shortest text that reads back as
    // the same number, with ".0" for a whole number ("1702375200.0", "1702375200.25").
    static std::string text(double seconds);
};

} // namespace velmora
