/*
 * Turns times into text and back along two routes that share one mutex. A pattern of plain numeric
 * fields is split into parts on construction, written from localtime_r's fields and read back by
 * hand; other patterns, and any formatter whose zone or calendar was changed, go through an ICU
 * formatter built on first need. Parsing tries the numeric route first and hands what that
 * declines to ICU, so nothing from the first step means "undecided" rather than "invalid". Both
 * routes work from the same rounded milliseconds. Code that reaches the ICU formatter must already
 * hold the mutex, since building it and using its buffer change shared state.
 */
#include "platform/text/DateFormatter.h"

#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <unordered_map>

namespace platform {

// The ICU side of a formatter. Its members are read and changed under the owner's mutex_, as
// neither the format nor the buffer may be used by two threads at once.
struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
    // Kept because a replacement calendar has to be built for the same locale as the format.
    icu::Locale locale;
    // Remembers that ISO week rules were asked for, so that a later change of zone keeps them.
    bool iso8601 = false;
    // Reused between calls so that formatting a line allocates no ICU buffers.
    icu::UnicodeString buffer;

    // Ownership passes to ICU, which deletes the zone, hence release(). With ISO rules on, the
    // calendar is then rebuilt from the format's new zone, so zone and week rules can be set in
    // either order.
    void adopt(std::unique_ptr<icu::TimeZone> zone) {
        format->adoptTimeZone(zone.release());
        if (iso8601) {
            applyISO8601();
        }
    }

    // Replaces the format's calendar by one that carries the format's current zone. A failure
    // throws before the old calendar is given up.
    void applyISO8601() {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(format->getTimeZone(), locale, status);
        if (U_FAILURE(status)) {
            throw std::runtime_error("ICU could not build a Gregorian calendar");
        }
        calendar->setFirstDayOfWeek(UCAL_MONDAY);
        calendar->setMinimalDaysInFirstWeek(4);
        format->adoptCalendar(calendar.release());
        // Strictness has to be set again here: a new ICU calendar is lenient and would roll
        // February 30th over into March.
        format->setLenient(false);
    }
};

namespace {
// Milliseconds since 1970, rounded to the nearest millisecond (the way the platform hands
// a date to its formatter) and floored for times before 1970.
double toUDate(WallTime time) {
    // Adding half a millisecond and then flooring rounds to the nearest, with exact halves going
    // up. Division truncates toward zero, so a negative remainder takes one more off: -1,600,000
    // ns becomes -1,100,000, divides to -1 and is lowered to -2 ms.
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    int64_t shifted = ns + 500000;
    int64_t ms = shifted / 1000000;
    if (shifted % 1000000 < 0) {
        --ms;
    }
    return static_cast<double>(ms);
}

// Nothing for a date outside what WallTime holds (about 1678 to 2262 with nanosecond ticks).
std::optional<WallTime> fromUDate(double udate) {
    using Limit = std::chrono::duration<double, std::milli>;
    // The limits are compared as doubles, before any conversion to an integer, because casting an
    // out-of-range double is undefined. The limits themselves are refused too, as they may have
    // been rounded outward on becoming doubles.
    const double lowest = std::chrono::duration_cast<Limit>(WallTime::min().time_since_epoch()).count();
    const double highest = std::chrono::duration_cast<Limit>(WallTime::max().time_since_epoch()).count();
    if (!std::isfinite(udate) || udate <= lowest || udate >= highest) {
        return std::nullopt;
    }
    auto ms = std::chrono::milliseconds(static_cast<int64_t>(udate));
    return WallTime(std::chrono::duration_cast<WallTime::duration>(ms));
}

// Builds the name a fixed zone reports. Seconds appear when they are not zero: 19800 gives
// "GMT+05:30", -12600 gives "GMT-03:30" and 3661 gives "GMT+01:01:01".
std::string fixedZoneIdentifier(std::chrono::seconds offset) {
    auto total = offset.count();
    if (total == 0) {
        return "GMT";
    }
    const char sign = total < 0 ? '-' : '+';
    // The sign is taken off first, so that the divisions and remainders below work on a positive
    // number.
    total = total < 0 ? -total : total;
    char text[32];
    const auto hours = total / 3600, minutes = (total / 60) % 60, seconds = total % 60;
    if (seconds != 0) {
        std::snprintf(text, sizeof text, "GMT%c%02lld:%02lld:%02lld", sign, static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    } else {
        std::snprintf(text, sizeof text, "GMT%c%02lld:%02lld", sign, static_cast<long long>(hours),
                      static_cast<long long>(minutes));
    }
    return text;
}
// Seconds east of GMT of the system's zone at that time.
long offsetAt(std::time_t clock) {
    std::tm fields{};
    return localtime_r(&clock, &fields) ? fields.tm_gmtoff : 0;
}

// The time the system's zone shows as these fields, resolved as ICU's strict reading does:
// of a time shown twice (the clocks going back) the later one; a time never shown (the
// clocks going forward) is none.
std::optional<std::time_t> fromLocalFields(std::tm fields) {
    // The fields are read as if they were GMT, which lands within a zone offset of the real time.
    // Half a day to either side then yields the offsets in force before and after a clock change
    // close by.
    const std::time_t asGMT = timegm(&fields);
    const long before = offsetAt(asGMT - 86400 / 2);
    const long after = offsetAt(asGMT + 86400 / 2);
    std::optional<std::time_t> found;
    for (long offset : {before, after}) {
        const std::time_t candidate = asGMT - offset;
        // A candidate counts when the zone really has the assumed offset at that moment. With
        // clocks going from +1 to +2 hours at 02:00, 02:30 gives 01:30 GMT (already +2) and 00:30
        // GMT (still +1), so neither fits. Going back from +2 to +1 at 03:00, both 00:30 and 01:30
        // GMT fit and the later wins.
        if (offsetAt(candidate) == offset && (!found || candidate > *found)) found = candidate;
    }
    return found;
}

// Pads with zeros up to the width; a longer number is written whole, not cut.
void appendNumber(std::string& text, long long value, int width) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%0*lld", width, value);
    text += digits;
}
} // namespace

// Sorts the pattern into the numeric or the ICU route. "yyyy-MM-dd" becomes year, "-", month, "-",
// day and needs no ICU. An ICU pattern that is invalid throws std::invalid_argument from here, not
// at the first use.
DateFormatter::DateFormatter(std::string pattern, std::string locale)
    : pattern_(std::move(pattern)), locale_(std::move(locale)) {
    if (locale_ == "en_US_POSIX") {
        // A run of one letter is a field; any other character but a quote is itself.
        struct Field {
            char letter;
            std::size_t count;
            Part::Kind kind;
        };
        static constexpr Field fields[] = {
            {'y', 4, Part::Kind::year},   {'M', 2, Part::Kind::month},  {'d', 2, Part::Kind::day},
            {'H', 2, Part::Kind::hour},   {'m', 2, Part::Kind::minute}, {'s', 2, Part::Kind::second},
            {'S', 3, Part::Kind::millisecond}, {'Z', 1, Part::Kind::zone},
        };
        // Collected apart from numeric_, so that a pattern which fails halfway leaves no parts
        // behind.
        std::vector<Part> parts;
        bool numeric = true;
        for (std::size_t i = 0; i < pattern_.size() && numeric;) {
            const char c = pattern_[i];
            std::size_t run = 1;
            while (i + run < pattern_.size() && pattern_[i + run] == c) ++run;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                // A letter run must match both letter and length: "yyyy" is a field, but "yy" or
                // "MMM" matches no entry and sends the whole pattern to ICU.
                numeric = false;
                for (const auto& field : fields) {
                    if (field.letter == c && field.count == run) {
                        parts.push_back({field.kind, {}});
                        numeric = true;
                    }
                }
            } else if (c == '\'' || static_cast<unsigned char>(c) >= 0x80) {
                // A quote starts ICU's own quoting rules, and a byte from 0x80 up is part of a
                // longer UTF-8 character; both are left to ICU.
                numeric = false;
            } else {
                // Neighbouring text runs are joined, so ", " is one part although its two
                // characters are separate runs.
                if (parts.empty() || parts.back().kind != Part::Kind::text) parts.push_back({Part::Kind::text, {}});
                parts.back().text.append(run, c);
            }
            i += run;
        }
        if (numeric) {
            numeric_ = std::move(parts);
            return;
        }
    }
    // Any other pattern is checked now: ICU formats it.
    std::lock_guard lock(mutex_);
    impl();
}

// Builds the ICU formatter once and returns that same one afterwards. It is stored in impl_ after
// the last check, so a throw leaves the formatter as it was and the next call tries again.
DateFormatter::Impl& DateFormatter::impl() const {
    if (impl_) return *impl_;
    auto made = std::make_unique<Impl>();
    made->locale = icu::Locale(locale_.c_str());
    UErrorCode status = U_ZERO_ERROR;
    made->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern_), made->locale,
                                                           status);
    if (U_FAILURE(status)) {
        throw std::invalid_argument("invalid date pattern: " + pattern_);
    }
    // ICU only notices letters that name no field when it formats; find out now.
    made->format->format(0.0, made->buffer, static_cast<icu::FieldPositionIterator*>(nullptr), status);
    if (U_FAILURE(status)) {
        throw std::invalid_argument("invalid date pattern: " + pattern_);
    }
    // ICU formats are lenient by default and would accept a month 13 by carrying it into the next
    // year.
    made->format->setLenient(false);
    impl_ = std::move(made);
    return *impl_;
}

DateFormatter::~DateFormatter() = default;

// Each thread has its own map, so the lookup needs no lock. The map holds pointers, so a returned
// reference survives later insertions, but it dies with the thread. Callers on one thread share
// the formatter of a pattern: changing its zone or calendar would change it for all of them.
DateFormatter& DateFormatter::cached(const std::string& pattern) {
    thread_local std::unordered_map<std::string, std::unique_ptr<DateFormatter>> formatters;
    auto found = formatters.find(pattern);
    if (found == formatters.end()) {
        found = formatters.emplace(pattern, std::make_unique<DateFormatter>(pattern)).first;
    }
    return *found->second;
}

// The day and month names put this pattern on the ICU route. The zone set last keeps the ISO
// calendar, because adopting a zone applies the week rules again.
std::unique_ptr<DateFormatter> DateFormatter::makeHTTPDateFormatter() {
    auto formatter = std::make_unique<DateFormatter>("E, dd MMM yyyy HH:mm:ss zzz");
    formatter->useISO8601Calendar();
    formatter->setTimeZone(std::chrono::seconds(0));
    return formatter;
}

bool DateFormatter::setTimeZone(std::string_view identifier) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(),
                                                                                    static_cast<int32_t>(identifier.size())))));
    // For a name it does not know ICU returns its "unknown" zone rather than null, so both are
    // tested. Returning before the lock leaves the old zone and the numeric route in place.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // The numeric route reads the system's zone through localtime_r and would ignore the zone set
    // here, so it is given up for good: no later call brings the parts back.
    numeric_.reset();
    impl().adopt(std::move(zone));
    return true;
}

void DateFormatter::setTimeZone(std::chrono::seconds offsetFromGMT) {
    const auto id = fixedZoneIdentifier(offsetFromGMT);
    // ICU counts a zone's offset in milliseconds, so one hour is passed as 3600000.
    auto zone = std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(offsetFromGMT.count() * 1000),
                                                      icu::UnicodeString::fromUTF8(id));
    std::lock_guard lock(mutex_);
    numeric_.reset();
    impl().adopt(std::move(zone));
}

// Takes ICU's default zone as it is at this call. Formatting stays with ICU afterwards, even for a
// numeric pattern.
void DateFormatter::useSystemTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    std::lock_guard lock(mutex_);
    numeric_.reset();
    impl().adopt(std::move(zone));
}

std::string DateFormatter::timeZoneIdentifier() const {
    std::lock_guard lock(mutex_);
    icu::UnicodeString id;
    // This builds the ICU formatter if there is none yet, but keeps numeric_, so a numeric pattern
    // is still formatted without ICU afterwards.
    impl().format->getTimeZone().getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

void DateFormatter::useISO8601Calendar() {
    std::lock_guard lock(mutex_);
    numeric_.reset();
    // The flag must be set for later zone changes to keep the week rules; the call below applies
    // them to the present calendar.
    impl().iso8601 = true;
    impl().applyISO8601();
}

// Takes the numeric route while its parts exist and falls through to ICU if localtime_r cannot
// resolve the time.
std::string DateFormatter::format(WallTime time) const {
    std::lock_guard lock(mutex_);
    if (numeric_) {
        // The same rounded milliseconds ICU is handed; the fields of the system's zone.
        const auto ms = static_cast<long long>(toUDate(time));
        long long seconds = ms / 1000;
        long long millisecond = ms % 1000;
        // Before 1970 the remainder is negative, so a second is borrowed: -1 ms becomes second -1
        // and millisecond 999, which is 23:59:59.999 and not a negative field.
        if (millisecond < 0) {
            millisecond += 1000;
            --seconds;
        }
        const std::time_t clock = static_cast<std::time_t>(seconds);
        std::tm fields{};
        if (localtime_r(&clock, &fields)) {
            std::string text;
            text.reserve(pattern_.size() + 8);
            for (const auto& part : *numeric_) {
                switch (part.kind) {
                case Part::Kind::text: text += part.text; break;
                case Part::Kind::year: appendNumber(text, fields.tm_year + 1900LL, 4); break;
                case Part::Kind::month: appendNumber(text, fields.tm_mon + 1, 2); break;
                case Part::Kind::day: appendNumber(text, fields.tm_mday, 2); break;
                case Part::Kind::hour: appendNumber(text, fields.tm_hour, 2); break;
                case Part::Kind::minute: appendNumber(text, fields.tm_min, 2); break;
                case Part::Kind::second: appendNumber(text, fields.tm_sec, 2); break;
                case Part::Kind::millisecond: appendNumber(text, millisecond, 3); break;
                case Part::Kind::zone: {
                    // "+HHmm" east of GMT, "-HHmm" west; seconds of an offset are left out.
                    const long offset = fields.tm_gmtoff;
                    // The digits come from the magnitude, the sign from the offset: -12600 gives
                    // '-', then 12600 / 3600 = 3 and 210 % 60 = 30, hence "-0330".
                    const long magnitude = offset < 0 ? -offset : offset;
                    text += offset < 0 ? '-' : '+';
                    appendNumber(text, magnitude / 3600, 2);
                    appendNumber(text, (magnitude / 60) % 60, 2);
                    break;
                }
                }
            }
            return text;
        }
    }
    auto& icuFormat = impl();
    // ICU appends to the buffer, so the previous result, or the trial text from building the
    // formatter, must go first.
    icuFormat.buffer.remove();
    icuFormat.format->format(toUDate(time), icuFormat.buffer);
    std::string text;
    icuFormat.buffer.toUTF8String(text);
    return text;
}

// Takes the mutex itself, so the caller must not hold it: std::mutex is not recursive.
std::optional<WallTime> DateFormatter::parseNumeric(std::string_view text) const {
    std::lock_guard lock(mutex_);
    if (!numeric_) return std::nullopt;
    // Only text as this formatter writes it: every field in its full width and range.
    // Anything else is left to ICU, which reads it as it always did.
    std::size_t at = 0;
    // Reads exactly count digits and moves on when all of them are there. Since at never passes
    // the end of the text, the substr calls below cannot throw.
    auto digits = [&](std::size_t count, long long& value) {
        if (at + count > text.size()) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        at += count;
        return true;
    };
    std::tm fields{};
    // Days count from 1: with a pattern that has no day, a zero would make timegm step back to the
    // last day of the previous month.
    fields.tm_mday = 1;
    long long value = 0, millisecond = 0;
    std::optional<long> zone;
    for (const auto& part : *numeric_) {
        switch (part.kind) {
        case Part::Kind::text:
            if (text.substr(at, part.text.size()) != part.text) return std::nullopt;
            at += part.text.size();
            break;
        case Part::Kind::year:
            // These years lie well inside WallTime's range, so the conversion at the end cannot
            // overflow; years outside them go to ICU and its range check.
            if (!digits(4, value) || value < 1700 || value > 2200) return std::nullopt;
            fields.tm_year = static_cast<int>(value - 1900);
            break;
        case Part::Kind::month:
            if (!digits(2, value) || value < 1 || value > 12) return std::nullopt;
            fields.tm_mon = static_cast<int>(value - 1);
            break;
        case Part::Kind::day:
            if (!digits(2, value) || value < 1 || value > 31) return std::nullopt;
            fields.tm_mday = static_cast<int>(value);
            break;
        case Part::Kind::hour:
            if (!digits(2, value) || value > 23) return std::nullopt;
            fields.tm_hour = static_cast<int>(value);
            break;
        case Part::Kind::minute:
            if (!digits(2, value) || value > 59) return std::nullopt;
            fields.tm_min = static_cast<int>(value);
            break;
        case Part::Kind::second:
            if (!digits(2, value) || value > 59) return std::nullopt;
            fields.tm_sec = static_cast<int>(value);
            break;
        case Part::Kind::millisecond:
            if (!digits(3, millisecond)) return std::nullopt;
            break;
        case Part::Kind::zone: {
            if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
            const bool west = text[at++] == '-';
            long long hours = 0, minutes = 0;
            if (!digits(2, hours) || !digits(2, minutes) || minutes > 59) return std::nullopt;
            // Seconds east of GMT, as in tm_gmtoff: "-0330" gives -12600.
            zone = static_cast<long>((hours * 3600 + minutes * 60) * (west ? -1 : 1));
            break;
        }
        }
    }
    if (at != text.size()) return std::nullopt;
    // A day the month does not have (April 31st) is ICU's to refuse.
    std::tm check = fields;
    // timegm carries excess days over, so April 31st comes back as May 1st and differs from what
    // was read. A copy is used to keep the original fields for that comparison.
    const std::time_t asGMT = timegm(&check);
    if (check.tm_mday != fields.tm_mday || check.tm_mon != fields.tm_mon) return std::nullopt;
    // A zone in the text decides by itself: local time minus its offset is GMT, so 12:00 "-0330"
    // is 15:30 GMT. Without one the system's zone applies.
    const auto clock = zone ? std::optional<std::time_t>(asGMT - *zone) : fromLocalFields(fields);
    // A time the clocks skipped: ICU refuses it too.
    if (!clock) return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(*clock) +
                                                                    std::chrono::milliseconds(millisecond)));
}

std::optional<WallTime> DateFormatter::parse(std::string_view text) const {
    // Called before the lock below, because parseNumeric locks and releases the same mutex.
    if (auto parsed = parseNumeric(text)) return parsed;
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::lock_guard lock(mutex_);
    icu::ParsePosition position(0);
    // ICU may stop early and still report success: for "yyyy-MM-dd", "2024-01-01x" ends at index
    // 10 of 11 and is refused below. Index and length both count UTF-16 units, so the converted
    // text is measured, not the UTF-8 input.
    const UDate date = impl().format->parse(unicode, position);
    // Like the platform's formatter, a date must take up the whole text.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length() || unicode.isEmpty()) {
        return std::nullopt;
    }
    return fromUDate(date);
}

} // namespace platform
