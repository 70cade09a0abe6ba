#include "Core/Logger/LogDateFormatter.h"

#include <cstdio>
#include <ctime>
#include <unordered_map>

namespace velmora {


LogDateFormatter::LogDateFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat)) {
    static const std::pair<const char*, Field> known[] = {
        {"yyyy", Field::year},   {"MM", Field::month},  {"dd", Field::day},          {"HH", Field::hour},
        {"mm", Field::minute},   {"ss", Field::second}, {"SSS", Field::millisecond}, {"Z", Field::zone},
    };
    size_t i = 0;
    while (i < dateFormat_.size()) {
        bool matched = false;
        for (const auto& [text, field] : known) {
            std::string_view pattern(text);
            if (dateFormat_.compare(i, pattern.size(), pattern) == 0) {
                tokens_.push_back({field, {}});
                i += pattern.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            if (tokens_.empty() || tokens_.back().field != Field::literal) tokens_.push_back({Field::literal, {}});
            tokens_.back().literal += dateFormat_[i++];
        }
    }
}

std::string LogDateFormatter::string(platform::WallTime date) const {
    using namespace std::chrono;
    const auto sinceEpoch = date.time_since_epoch();
    auto secs = floor<seconds>(sinceEpoch);
    const int millis = static_cast<int>(duration_cast<milliseconds>(sinceEpoch - secs).count());
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);

    std::string out;
    out.reserve(dateFormat_.size() + 8);
    char buffer[48];
    for (const auto& token : tokens_) {
        switch (token.field) {
        case Field::literal: out += token.literal; continue;
        case Field::year: std::snprintf(buffer, sizeof buffer, "%04d", local.tm_year + 1900); break;
        case Field::month: std::snprintf(buffer, sizeof buffer, "%02d", local.tm_mon + 1); break;
        case Field::day: std::snprintf(buffer, sizeof buffer, "%02d", local.tm_mday); break;
        case Field::hour: std::snprintf(buffer, sizeof buffer, "%02d", local.tm_hour); break;
        case Field::minute: std::snprintf(buffer, sizeof buffer, "%02d", local.tm_min); break;
        case Field::second: std::snprintf(buffer, sizeof buffer, "%02d", local.tm_sec); break;
        case Field::millisecond: std::snprintf(buffer, sizeof buffer, "%03d", millis); break;
        case Field::zone: {
            long offset = local.tm_gmtoff / 60;
            const char sign = offset < 0 ? '-' : '+';
            if (offset < 0) offset = -offset;
            std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", sign, offset / 60, offset % 60);
            break;
        }
        }
        out += buffer;
    }
    return out;
}

std::optional<platform::WallTime> LogDateFormatter::date(const std::string& text) const {
    std::tm local{};
    local.tm_isdst = -1;
    int millis = 0;
    size_t pos = 0;
    auto number = [&](size_t width, int& into) {
        if (pos + width > text.size()) return false;
        int value = 0;
        for (size_t k = 0; k < width; ++k) {
            const char c = text[pos + k];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        into = value;
        pos += width;
        return true;
    };
    for (const auto& token : tokens_) {
        bool ok = true;
        switch (token.field) {
        case Field::literal:
            ok = text.compare(pos, token.literal.size(), token.literal) == 0;
            pos += token.literal.size();
            break;
        case Field::year: ok = number(4, local.tm_year); local.tm_year -= 1900; break;
        case Field::month: ok = number(2, local.tm_mon); local.tm_mon -= 1; break;
        case Field::day: ok = number(2, local.tm_mday); break;
        case Field::hour: ok = number(2, local.tm_hour); break;
        case Field::minute: ok = number(2, local.tm_min); break;
        case Field::second: ok = number(2, local.tm_sec); break;
        case Field::millisecond: ok = number(3, millis); break;
        case Field::zone: ok = false; break;  // never parsed: log file names carry local time
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(millis);
}

const LogDateFormatter& cachedDateFormatter(const std::string& dateFormat) {
    thread_local std::unordered_map<std::string, LogDateFormatter> formatters;
    const std::string key = "logFileDateFormatter." + dateFormat;
    auto it = formatters.find(key);
    if (it == formatters.end()) it = formatters.emplace(key, LogDateFormatter(dateFormat)).first;
    return it->second;
}

} // namespace velmora
