#include "Core/HTTPDateFormatter.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace velmora {

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

std::string HTTPDateFormatter::string(platform::WallTime date) const {
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(date)));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::optional<platform::WallTime> HTTPDateFormatter::date(const std::string& text) const {
    char day[4] = {};
    char month[4] = {};
    char zone[4] = {};
    int mday = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", day, &mday, month, &year, &hour,
                    &minute, &second, zone, &consumed) != 8 ||
        static_cast<size_t>(consumed) != text.size()) {
        return std::nullopt;
    }
    if (std::strcmp(zone, "GMT") != 0 && std::strcmp(zone, "UTC") != 0) return std::nullopt;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0) monthIndex = i;
    }
    if (monthIndex < 0 || mday < 1 || mday > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = monthIndex;
    utc.tm_mday = mday;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

const HTTPDateFormatter& httpDateFormatter() {
    static const HTTPDateFormatter formatter;
    return formatter;
}

} // namespace velmora
