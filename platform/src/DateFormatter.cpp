/*
 * Turns wall-clock times into text and back with one ICU SimpleDateFormat held in Impl. The
 * constructor rejects a bad pattern, the zone and calendar setters then alter that shared ICU
 * object, and format() and parse() use it. ICU's formatter changes its own calendar while it
 * works, so these methods take mutex_ even where they are const. Between WallTime and ICU's
 * milliseconds in a double stand toUDate() and fromUDate().
 */
#include "platform/DateFormatter.h"

#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

namespace platform {

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
    icu::Locale locale;
    bool iso8601 = false;
    // Reused between calls so that formatting a line allocates no ICU buffers.
    icu::UnicodeString buffer;

    // Callers hold mutex_. ICU takes ownership of the zone, hence release(). In ISO 8601 mode the
    // calendar is rebuilt from the format's new zone, so zone and calendar may be set in either
    // order.
    void adopt(std::unique_ptr<icu::TimeZone> zone) {
        format->adoptTimeZone(zone.release());
        if (iso8601) {
            applyISO8601();
        }
    }

    // Puts a Gregorian calendar in place of the one the locale brought along, such as the Buddhist
    // calendar of a Thai locale. The zone is read from the format, so it has to be set there
    // beforehand. On failure this throws before the format is touched.
    void applyISO8601() {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(format->getTimeZone(), locale, status);
        if (U_FAILURE(status)) {
            throw std::runtime_error("ICU could not build a Gregorian calendar");
        }
        // ISO weeks start on Monday, and week 1 needs at least four days in the new year. 1
        // January 2021 was a Friday, leaving three days, so it belongs to week 53 of 2020.
        calendar->setFirstDayOfWeek(UCAL_MONDAY);
        calendar->setMinimalDaysInFirstWeek(4);
        format->adoptCalendar(calendar.release());
        // Leniency is kept in the calendar, and a new one starts out lenient, so strict parsing
        // has to be switched on again after the swap.
        format->setLenient(false);
    }
};

namespace {
// Milliseconds since 1970, rounded to the nearest millisecond (the way the platform hands
// a date to its formatter) and floored for times before 1970.
double toUDate(WallTime time) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Half a millisecond is added first, so that flooring the sum rounds to the nearest: 1,500,000
    // ns becomes 2,000,000 and gives 2 ms.
    int64_t shifted = ns + 500000;
    int64_t ms = shifted / 1000000;
    // Integer division cuts towards zero, which is one too high for a negative sum with a
    // remainder. For -1,600,000 ns the sum is -1,100,000, the quotient -1 and the result -2.
    if (shifted % 1000000 < 0) {
        --ms;
    }
    return static_cast<double>(ms);
}

// Nothing for a date outside what WallTime holds (about 1678 to 2262 with nanosecond ticks).
std::optional<WallTime> fromUDate(double udate) {
    using Limit = std::chrono::duration<double, std::milli>;
    const double lowest = std::chrono::duration_cast<Limit>(WallTime::min().time_since_epoch()).count();
    const double highest = std::chrono::duration_cast<Limit>(WallTime::max().time_since_epoch()).count();
    // NaN would pass both comparisons, so it needs its own test. The limits themselves are refused
    // too, because as doubles they are rounded and may lie just past what the 64-bit tick count
    // holds.
    if (!std::isfinite(udate) || udate <= lowest || udate >= highest) {
        return std::nullopt;
    }
    auto ms = std::chrono::milliseconds(static_cast<int64_t>(udate));
    return WallTime(std::chrono::duration_cast<WallTime::duration>(ms));
}

// The sign is taken off before the division so that no part comes out negative: -12600 seconds
// gives 3 hours and 30 minutes, hence "GMT-03:30". Seconds are written just when there are some.
std::string fixedZoneIdentifier(std::chrono::seconds offset) {
    auto total = offset.count();
    if (total == 0) {
        return "GMT";
    }
    const char sign = total < 0 ? '-' : '+';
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
} // namespace

DateFormatter::DateFormatter(std::string pattern, std::string locale)
    : pattern_(std::move(pattern)), locale_(std::move(locale)), impl_(std::make_unique<Impl>()) {
    impl_->locale = icu::Locale(locale_.c_str());
    UErrorCode status = U_ZERO_ERROR;
    impl_->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern_),
                                                            impl_->locale, status);
    if (U_FAILURE(status)) {
        throw std::invalid_argument("invalid date pattern: " + pattern_);
    }
    // ICU only notices letters that name no field when it formats; find out now.
    impl_->format->format(0.0, impl_->buffer, static_cast<icu::FieldPositionIterator*>(nullptr), status);
    // The trial text stays in the buffer, which format() empties before use.
    if (U_FAILURE(status)) {
        throw std::invalid_argument("invalid date pattern: " + pattern_);
    }
    // Strict parsing refuses 32 January instead of rolling it over to 1 February.
    impl_->format->setLenient(false);
}

DateFormatter::~DateFormatter() = default;

// The map belongs to the calling thread and needs no lock. The reference is good until that thread
// ends, and a zone or calendar set through it stays for later callers with the same pattern. A bad
// pattern throws before anything is stored.
DateFormatter& DateFormatter::cached(const std::string& pattern) {
    thread_local std::unordered_map<std::string, std::unique_ptr<DateFormatter>> formatters;
    auto found = formatters.find(pattern);
    if (found == formatters.end()) {
        found = formatters.emplace(pattern, std::make_unique<DateFormatter>(pattern)).first;
    }
    return *found->second;
}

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
    // ICU answers an unknown name with its "unknown" zone, which behaves like GMT, instead of
    // failing. Without this test a misspelt zone would quietly shift times; here the old zone
    // stays in force.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    impl_->adopt(std::move(zone));
    return true;
}

void DateFormatter::setTimeZone(std::chrono::seconds offsetFromGMT) {
    const auto id = fixedZoneIdentifier(offsetFromGMT);
    // ICU counts the offset in milliseconds in 32 bits: 19800 seconds become 19,800,000. Offsets
    // must therefore stay below about 24 days.
    auto zone = std::make_unique<icu::SimpleTimeZone>(static_cast<int32_t>(offsetFromGMT.count() * 1000),
                                                      icu::UnicodeString::fromUTF8(id));
    std::lock_guard lock(mutex_);
    impl_->adopt(std::move(zone));
}

void DateFormatter::useSystemTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    std::lock_guard lock(mutex_);
    impl_->adopt(std::move(zone));
}

std::string DateFormatter::timeZoneIdentifier() const {
    std::lock_guard lock(mutex_);
    icu::UnicodeString id;
    impl_->format->getTimeZone().getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

void DateFormatter::useISO8601Calendar() {
    std::lock_guard lock(mutex_);
    impl_->iso8601 = true;
    impl_->applyISO8601();
}

std::string DateFormatter::format(WallTime time) const {
    std::lock_guard lock(mutex_);
    impl_->buffer.remove();
    impl_->format->format(toUDate(time), impl_->buffer);
    std::string text;
    impl_->buffer.toUTF8String(text);
    return text;
}

std::optional<WallTime> DateFormatter::parse(std::string_view text) const {
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::lock_guard lock(mutex_);
    icu::ParsePosition position(0);
    // ICU moves the position past what it consumed. With "yyyy-MM-dd", the text "2024-01-05x"
    // stops at 10 of 11 characters and yields nothing.
    const UDate date = impl_->format->parse(unicode, position);
    // Like the platform's formatter, a date must take up the whole text.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length() || unicode.isEmpty()) {
        return std::nullopt;
    }
    return fromUDate(date);
}

} // namespace platform
