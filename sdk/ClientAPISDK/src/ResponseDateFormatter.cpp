#include "ClientAPISDK/ResponseDateFormatter.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace clientapi {

namespace {

// ICU formatters are not safe for concurrent use, so every thread keeps its own.
icu::SimpleDateFormat* threadFormatter() {
    thread_local std::unique_ptr<icu::SimpleDateFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString::fromUTF8(ResponseDateFormatter::pattern),
            icu::Locale("en_US_POSIX@calendar=iso8601"), status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::SimpleDateFormat>{};
        made->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
        made->setLenient(false);
        return made;
    }();
    return formatter.get();
}

} // namespace

const ResponseDateFormatter& ResponseDateFormatter::shared() {
    static const ResponseDateFormatter formatter;
    return formatter;
}

std::optional<platform::WallTime> ResponseDateFormatter::date(std::string_view text) const {
    auto* formatter = threadFormatter();
    if (!formatter) return std::nullopt;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    UDate millis = formatter->parse(unicode, position);
    if (position.getErrorIndex() != -1 || position.getIndex() != unicode.length()) return std::nullopt;
    if (!std::isfinite(millis)) return std::nullopt;
    auto since = std::chrono::duration<double, std::milli>(millis);
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since));
}

std::string ResponseDateFormatter::string(platform::WallTime instant) const {
    auto* formatter = threadFormatter();
    if (!formatter) return {};
    auto seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch());
    UDate millis = static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(seconds).count());
    icu::UnicodeString out;
    formatter->format(millis, out);
    std::string result;
    out.toUTF8String(result);
    return result;
}

} // namespace clientapi
