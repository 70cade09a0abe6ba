/*
 * Pins down what DateFormatter writes and reads by comparing its results with exact texts and
 * instants, and finally with ICU itself. Most tests build an instant with utc() and a formatter
 * with make(), whose fixed offset keeps the machine's own zone out of the result. Others cover
 * named zones, the HTTP date format, the cache and use from several threads. The last test
 * switches the zone of the whole process, in TZ and in ICU, so it has to put both back before
 * another test relies on the system zone.
 */
#include "platform/text/DateFormatter.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include <atomic>
#include <thread>

using namespace platform;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {
// The sum is carried in nanoseconds since 1970 and cast to WallTime's own unit last. With a 64-bit
// count, that limits the years to about 1678 to 2261. Earlier than 1970 works by plain addition:
// 1969-12-31 is day -1, and 23:59:59.250 on top of it gives -0.75 s.
WallTime utc(int y, unsigned mo, unsigned d, hours h, minutes mi, seconds s, nanoseconds frac = 0ns) {
    return WallTime(duration_cast<WallTime::duration>(
        sys_days(year_month_day(year(y), month(mo), day(d))).time_since_epoch() + h + mi + s + frac));
}

// The offset counts seconds east of GMT, so 3600 prints as +0100 and a negative value lies to the
// west.
std::unique_ptr<DateFormatter> make(const std::string& pattern, seconds offset) {
    auto formatter = std::make_unique<DateFormatter>(pattern);
    formatter->setTimeZone(offset);
    return formatter;
}
} // namespace

TEST(DateFormatterTest, FormatsTheSystemPatternsInFixedZones) {
    const auto t = utc(2024, 3, 5, 13h, 7min, 9s, 123ms);
    struct Case {
        const char* pattern;
        seconds offset;
        const char* expected;
    };
    // The offset moves the date as well as the clock: 13:07 plus 14 h is 27:07, which is 03:07 on
    // 6 March. Half-hour offsets must reach both the minutes and the printed zone: 13:07 less 5:30
    // is 07:37 with -0530. The zzz field gives plain GMT for zero and GMT+1 for an hour east.
    const Case cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS Z", 3600s, "2024-03-05 14:07:09.123 +0100"},
        {"yyyy-MM-dd HH:mm:ss.SSS Z", 0s, "2024-03-05 13:07:09.123 +0000"},
        {"yyyy-MM-dd HH:mm:ss.SSS Z", -(5h + 30min), "2024-03-05 07:37:09.123 -0530"},
        {"yyyy-MM-dd HH:mm:ss.SSS Z", 14h, "2024-03-06 03:07:09.123 +1400"},
        {"yyyy-MM-dd HH-mm-ss-SSS", 3600s, "2024-03-05 14-07-09-123"},
        {"yyyy-MM-dd'T'HH:mm:ssZ", 3600s, "2024-03-05T14:07:09+0100"},
        {"yyyy-MM-dd'T'HH:mm:ssZ", 0s, "2024-03-05T13:07:09+0000"},
        {"E, dd MMM yyyy HH:mm:ss zzz", 0s, "Tue, 05 Mar 2024 13:07:09 GMT"},
        {"E, dd MMM yyyy HH:mm:ss zzz", 3600s, "Tue, 05 Mar 2024 14:07:09 GMT+1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make(c.pattern, c.offset)->format(t), c.expected) << c.pattern;
    }
}

TEST(DateFormatterTest, TwentyFourHourClockWithHH) {
    auto formatterP = make("yyyy-MM-dd HH:mm", 0s);
    auto& formatter = *formatterP;
    EXPECT_EQ(formatter.format(utc(2024, 3, 5, 0h, 5min, 0s)), "2024-03-05 00:05");
    EXPECT_EQ(formatter.format(utc(2024, 3, 5, 12h, 5min, 0s)), "2024-03-05 12:05");
    // From 13 on the hour has two digits, so std::to_string needs no padding to match HH.
    for (int h = 13; h <= 23; ++h) {
        EXPECT_EQ(formatter.format(utc(2024, 3, 5, hours(h), 59min, 0s)), "2024-03-05 " + std::to_string(h) + ":59");
    }
    // Parsing follows the same clock: 12 is noon and 13-23 are afternoon hours.
    EXPECT_EQ(formatter.parse("2024-03-05 12:05"), utc(2024, 3, 5, 12h, 5min, 0s));
    EXPECT_EQ(formatter.parse("2024-03-05 23:59"), utc(2024, 3, 5, 23h, 59min, 0s));
    // HH ends at 23: 24:00 is refused, not rolled over to midnight of the next day.
    EXPECT_FALSE(formatter.parse("2024-03-05 24:00"));
}

TEST(DateFormatterTest, MillisecondsRoundToNearest) {
    auto formatterP = make("HH:mm:ss.SSS", 0s);
    auto& formatter = *formatterP;
    EXPECT_EQ(formatter.format(utc(2024, 3, 5, 1h, 2min, 3s, 123400us)), "01:02:03.123");
    // An exact half goes up: 123.5 ms becomes 124, while 123.4 ms above stays at 123.
    EXPECT_EQ(formatter.format(utc(2024, 3, 5, 1h, 2min, 3s, 123500us)), "01:02:03.124");
    // 999.6 ms rounds to 1000, which doesn't fit three digits, so the carry has to reach the
    // seconds: 03 becomes 04.000.
    EXPECT_EQ(formatter.format(utc(2024, 3, 5, 1h, 2min, 3s, 999600us)), "01:02:04.000");
    // Before 1970 too.
    auto fullP = make("yyyy-MM-dd HH:mm:ss.SSS", 0s);
    auto& full = *fullP;
    // This instant is -0.75 s from the epoch. The seconds must be rounded down to -1, leaving 250
    // ms; cutting towards zero would land in 1970 with a negative fraction.
    EXPECT_EQ(full.format(utc(1969, 12, 31, 23h, 59min, 59s, 250ms)), "1969-12-31 23:59:59.250");
}

TEST(DateFormatterTest, ParsesWhatItFormats) {
    const auto t = utc(2024, 3, 5, 13h, 7min, 9s, 123ms);
    // The first two rows carry their zone in the text. The dashed pattern has none, so reading it
    // back depends on the formatter's offset: at 7200 s the text says 15-07-09-123, and only the
    // same offset leads back to 13:07. The trip is exact because t has whole milliseconds.
    const std::pair<const char*, seconds> cases[] = {
        {"yyyy-MM-dd HH:mm:ss.SSS Z", 3600s},
        {"yyyy-MM-dd HH:mm:ss.SSS Z", -(9h + 30min)},
        {"yyyy-MM-dd HH-mm-ss-SSS", 7200s},
        {"yyyy-MM-dd HH-mm-ss-SSS", 0s},
    };
    for (const auto& [pattern, offset] : cases) {
        auto formatterP = make(pattern, offset);
    auto& formatter = *formatterP;
        EXPECT_EQ(formatter.parse(formatter.format(t)), t) << pattern << " " << offset.count();
    }
    // The zone in the text wins over the formatter's own.
    auto isoP = make("yyyy-MM-dd'T'HH:mm:ssZ", 3600s);
    auto& iso = *isoP;
    // Had the formatter's own +0100 been applied, the result would be 12:07:09.
    EXPECT_EQ(iso.parse("2024-03-05T13:07:09+0000"), utc(2024, 3, 5, 13h, 7min, 9s));
    // A zone west of GMT is added back: 13:07 plus 2:30 is 15:37.
    EXPECT_EQ(iso.parse("2024-03-05T13:07:09-0230"), utc(2024, 3, 5, 15h, 37min, 9s));
}

TEST(DateFormatterTest, HTTPDates) {
    auto http = DateFormatter::makeHTTPDateFormatter();
    EXPECT_EQ(http->timeZoneIdentifier(), "GMT");
    EXPECT_EQ(http->parse("Sun, 06 Nov 1994 08:49:37 GMT"), utc(1994, 11, 6, 8h, 49min, 37s));
    EXPECT_EQ(http->parse("Tue, 05 Mar 2024 13:07:09 GMT"), utc(2024, 3, 5, 13h, 7min, 9s));
    // Without a fraction field the 600 ms are dropped, not rounded, so the second stays 01. This
    // differs from SSS, which rounds.
    EXPECT_EQ(http->format(utc(2024, 2, 29, 23h, 0min, 1s, 600ms)), "Thu, 29 Feb 2024 23:00:01 GMT");
    // The whole text has to match: a missing zone or anything after GMT is refused, and so are day
    // 32 and hour 25, which don't roll over. Each row must give an empty result, since an
    // exception would fail the test too.
    const char* invalid[] = {
        "", "garbage", "Tue, 05 Mar 2024 13:07:09", "Tue, 05 Mar 2024 13:07:09 GMT trailing",
        "Tue, 32 Mar 2024 13:07:09 GMT", "Tue, 05 Mar 2024 25:07:09 GMT", "2024-03-05T13:07:09Z",
        // Well-formed, but beyond what a time point holds.
        "Fri, 31 Dec 9999 23:59:59 GMT", "Mon, 01 Jan 0001 00:00:00 GMT", "Sat, 01 Jan -55092 00:00:00 GMT",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(http->parse(text)) << text;
    }
}

TEST(DateFormatterTest, TimeZones) {
    DateFormatter formatter("yyyy-MM-dd HH:mm Z");
    EXPECT_FALSE(formatter.setTimeZone("No/Such_Zone"));
    ASSERT_TRUE(formatter.setTimeZone("Europe/Vilnius"));
    EXPECT_EQ(formatter.timeZoneIdentifier(), "Europe/Vilnius");
    // A named zone follows its clock changes, so one formatter prints +0300 in July and +0200 in
    // January.
    EXPECT_EQ(formatter.format(utc(2024, 7, 1, 12h, 0min, 0s)), "2024-07-01 15:00 +0300");
    EXPECT_EQ(formatter.format(utc(2024, 1, 1, 12h, 0min, 0s)), "2024-01-01 14:00 +0200");
    ASSERT_TRUE(formatter.setTimeZone("UTC"));
    EXPECT_EQ(formatter.format(utc(2024, 1, 1, 12h, 0min, 0s)), "2024-01-01 12:00 +0000");
    // A fixed offset replaces the named zone, and the identifier is then made up from the offset.
    formatter.setTimeZone(std::chrono::seconds(-3600));
    EXPECT_EQ(formatter.timeZoneIdentifier(), "GMT-01:00");
    EXPECT_EQ(formatter.format(utc(2024, 1, 1, 12h, 0min, 0s)), "2024-01-01 11:00 -0100");
}

TEST(DateFormatterTest, ISO8601CalendarWeekRules) {
    // 2021-01-03 is a Sunday: in ISO weeks it still belongs to week 53 of 2020.
    auto formatterP = make("YYYY-'W'ww-e", 0s);
    auto& formatter = *formatterP;
    // Has to come before format(), as it sets the week rules that YYYY, ww and e depend on. If
    // weeks began on Sunday and week 1 were the one holding 1 January, 2021-01-03 would open week
    // 2 of 2021 instead.
    formatter.useISO8601Calendar();
    EXPECT_EQ(formatter.format(utc(2021, 1, 3, 12h, 0min, 0s)), "2020-W53-7");
    EXPECT_EQ(formatter.format(utc(2021, 1, 4, 12h, 0min, 0s)), "2021-W01-1");
}

TEST(DateFormatterTest, InvalidPatternThrows) {
    // The pattern is checked on construction, so a bad one fails here and not at the first
    // format().
    EXPECT_THROW(DateFormatter("yyyy-MM-dd JJ"), std::invalid_argument);
}

TEST(DateFormatterTest, CachedFormatterIsPerThreadAndPattern) {
    const std::string pattern = "yyyy-MM-dd HH:mm:ss.SSS Z";
    DateFormatter& first = DateFormatter::cached(pattern);
    EXPECT_EQ(&first, &DateFormatter::cached(pattern));
    EXPECT_NE(&first, &DateFormatter::cached("yyyy-MM-dd HH-mm-ss-SSS"));
    EXPECT_EQ(first.locale(), "en_US_POSIX");
    // Only the address is compared. The object behind it may be gone once its thread has ended, so
    // it must not be dereferenced. As first is still alive, the two addresses can't match through
    // reuse of memory.
    const DateFormatter* other = nullptr;
    std::thread([&] { other = &DateFormatter::cached(pattern); }).join();
    EXPECT_NE(other, &first);
    // The cached one uses the system's zone, like a fresh default formatter.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(first.format(now), DateFormatter(pattern).format(now));
}

TEST(DateFormatterTest, OneFormatterSharedByThreads) {
    auto http = DateFormatter::makeHTTPDateFormatter();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Each thread keeps to its own hour, so state leaking between threads shows up as a wrong
    // time. The times are whole seconds because the HTTP format would lose a fraction. An empty
    // parse result also counts as wrong.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto time = utc(2024, 3, 5, hours(t), minutes(i % 60), seconds(i % 60));
                if (http->parse(http->format(time)) != time) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

// The log's patterns in the system's zone are written and read without ICU; they must give
// what ICU gives (here: the same pattern in "en_US", which ICU formats), in zones east and
// west of GMT, across both clock changes of a year (the hour that repeats and the one that
// is skipped), and around the turn of a year and a leap day.
TEST(DateFormatterTest, NumericPatternsInTheSystemZoneMatchICU) {
    const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"};
    const char* patterns[] = {"yyyy-MM-dd HH:mm:ss.SSS Z", "yyyy-MM-dd HH-mm-ss-SSS", "yyyy-MM-dd'T'HH:mm:ssZ"};
    // Several entries are pairs around a clock change: on 27 October 00:30 and 01:30 UTC are both
    // 02:30 in Berlin, and on 3 November 05:30 and 06:30 UTC are both 01:30 in New York. The 999.6
    // ms entry rounds up into the year 2000 where the pattern has milliseconds.
    const WallTime times[] = {
        utc(2024, 3, 5, 13h, 7min, 9s, 123ms),       utc(1999, 12, 31, 23h, 59min, 59s, 999'600us),
        utc(2024, 2, 29, 0h, 0min, 0s, 400us),       utc(1970, 1, 1, 0h, 0min, 0s),
        utc(1969, 12, 31, 23h, 59min, 59s, 250ms),   utc(2024, 10, 27, 0h, 30min, 0s),
        utc(2024, 10, 27, 1h, 30min, 0s),            utc(2024, 11, 3, 5h, 30min, 0s),
        utc(2024, 11, 3, 6h, 30min, 0s),             utc(2024, 3, 31, 1h, 30min, 0s),
        utc(2024, 3, 10, 7h, 30min, 0s),             utc(2024, 4, 6, 14h, 45min, 0s),
    };
    // Local times the zones' clocks skip or repeat, read back in the numeric layout.
    const char* localTexts[] = {"2024-03-31 02-30-00-000", "2024-10-27 02-30-00-000", "2024-03-10 02-30-00-000",
                                "2024-11-03 01-30-00-000", "2024-04-07 01-45-00-000", "2024-10-06 02-15-00-000"};
    const char* previous = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. From here on, previous only
    // tells whether TZ was set at all.
    const std::string saved = previous ? previous : "";
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        // The C library and ICU keep separate default zones, so both are switched, before any
        // formatter of this round is made. The checks in these loops are EXPECT, since an ASSERT
        // would return early and leave the zone changed.
        setenv("TZ", zone, 1);
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
        for (const char* pattern : patterns) {
            DateFormatter numeric(pattern);
            DateFormatter reference(pattern, "en_US");
            for (const auto& t : times) {
                const auto text = numeric.format(t);
                EXPECT_EQ(text, reference.format(t)) << pattern;
                // Compared with ICU's reading and not with t: without a zone in the text a
                // repeated hour is ambiguous, and t may hold microseconds that the text lost.
                EXPECT_EQ(numeric.parse(text), reference.parse(text)) << text;
            }
        }
        DateFormatter numeric("yyyy-MM-dd HH-mm-ss-SSS");
        DateFormatter reference("yyyy-MM-dd HH-mm-ss-SSS", "en_US");
        // Every text is read in every zone, though each is special in one: Berlin skips 02:30 on
        // 31 March, and Lord Howe, which shifts by only 30 minutes, skips 02:15 on 6 October and
        // repeats 01:45 on 7 April.
        for (const char* text : localTexts) {
            EXPECT_EQ(numeric.parse(text), reference.parse(text)) << text;
        }
        // Text not in the layout is read as ICU reads it (or refused as it refuses it).
        for (const char* text : {"2024-3-5 14-07-09-123", "2024-02-30 10-00-00-000", "2024-03-05 24-00-00-000",
                                 "2024-03-05 14-07-09-12", "2024-03-05 14-07-09-1234", ""}) {
            EXPECT_EQ(numeric.parse(text), reference.parse(text)) << text;
        }
    }
    // An unset TZ and an empty one mean different things, so the variable is removed if it wasn't
    // there before.
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // Comes after TZ is restored, because the detection takes TZ into account.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
}
