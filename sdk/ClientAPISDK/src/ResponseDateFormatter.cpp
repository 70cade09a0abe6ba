/*
 * Parses and prints response dates with one fixed pattern, the ISO 8601 calendar and a zero UTC
 * offset. The shared ResponseDateFormatter leaves the work to a formatter that each thread builds
 * on first use and then keeps.
 */
#include "ClientAPISDK/ResponseDateFormatter.h"

#include "platform/text/DateFormatter.h"

#include <chrono>
#include <memory>

namespace clientapi {

namespace {

// One formatter per thread, so concurrent decoding never waits on another thread.
platform::DateFormatter& threadFormatter() {
    thread_local std::unique_ptr<platform::DateFormatter> formatter = [] {
        auto made = std::make_unique<platform::DateFormatter>(ResponseDateFormatter::pattern);
        made->useISO8601Calendar();
        made->setTimeZone(std::chrono::seconds(0));
        return made;
    }();
    return *formatter;
}

} // namespace

const ResponseDateFormatter& ResponseDateFormatter::shared() {
    static const ResponseDateFormatter formatter;
    return formatter;
}

std::optional<platform::WallTime> ResponseDateFormatter::date(std::string_view text) const {
    return threadFormatter().parse(text);
}

std::string ResponseDateFormatter::string(platform::WallTime instant) const {
    // Drops fractions of a second by rounding towards the past, also before the epoch: -0.5 s
    // becomes -1 s.
    return threadFormatter().format(std::chrono::floor<std::chrono::seconds>(instant));
}

} // namespace clientapi
