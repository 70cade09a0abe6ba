#pragma once

#include "platform/concurrency/Clock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A fixed-pattern date formatter (Unicode date-field patterns, the ones NSDateFormatter
// takes), over ICU. Defaults: locale "en_US_POSIX", the system's time zone, the Gregorian
// calendar, strict parsing of the whole text.
//
// Patterns of numeric fields only (yyyy, MM, dd, HH, mm, ss, SSS, Z and punctuation), in
// en_US_POSIX and the system's time zone, as the log's lines and file names use them, are
// formatted without ICU: such a formatter builds its ICU formatter only when it parses or
// its zone or calendar changes, so a program that only logs never loads ICU's data.
//
// One formatter may be used from several threads (calls are serialized inside), but a
// hot path should use cached(pattern): one formatter per thread and pattern, so that
// formatting never contends and never builds a new ICU formatter.
class DateFormatter {
public:
    explicit DateFormatter(std::string pattern, std::string locale = "en_US_POSIX");
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // The formatter of this thread for the pattern (en_US_POSIX, system time zone),
    // built on first use and kept for the life of the thread.
    static DateFormatter& cached(const std::string& pattern);

    // "E, dd MMM yyyy HH:mm:ss zzz", ISO 8601 calendar, en_US_POSIX, GMT: response "Date" headers.
    static std::unique_ptr<DateFormatter> makeHTTPDateFormatter();

    const std::string& pattern() const { return pattern_; }
    const std::string& locale() const { return locale_; }

    // A zone by its identifier ("GMT", "UTC", "Europe/Berlin", "GMT+01:00"); false when unknown.
    bool setTimeZone(std::string_view identifier);
    // A zone a fixed number of seconds east of GMT; zero gives "GMT".
    void setTimeZone(std::chrono::seconds offsetFromGMT);
    void useSystemTimeZone();
    // The identifier of the zone in use.
    std::string timeZoneIdentifier() const;

    // ISO 8601 week rules (weeks start on Monday, the first week holds four days of the year);
    // dates and times are the same as with the default Gregorian calendar.
    void useISO8601Calendar();

    // Formats a time; sub-millisecond parts are rounded to the nearest millisecond.
    std::string format(WallTime time) const;
    // The time the whole text names; nothing when the text does not match the pattern or
    // names a time outside what WallTime can hold (before 1678 or after 2261).
    std::optional<WallTime> parse(std::string_view text) const;

private:
    struct Impl;
    // A part of a numeric pattern: a field, or text written as it is.
    struct Part {
        enum class Kind { text, year, month, day, hour, minute, second, millisecond, zone } kind;
        std::string text;
    };

    // The ICU formatter, built on first use; the caller holds mutex_.
    Impl& impl() const;
    // The time text in a numeric pattern's own layout names; nothing for any other text.
    std::optional<WallTime> parseNumeric(std::string_view text) const;

    std::string pattern_;
    std::string locale_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Impl> impl_;
    // The pattern's parts when it is formatted without ICU (see above); empty once the zone
    // or the calendar changed.
    std::optional<std::vector<Part>> numeric_;
};

} // namespace platform
