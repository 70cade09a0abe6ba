#pragma once

#include "platform/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Formats and parses the fixed date patterns of the log (en_US_POSIX digits, the local
// time zone): yyyy, MM, dd, HH, mm, ss, SSS and Z (+hhmm); every other character is
// literal. Built once per pattern and thread (see cachedDateFormatter).
class LogDateFormatter {
public:
    explicit LogDateFormatter(std::string dateFormat);

    const std::string& dateFormat() const { return dateFormat_; }
    std::string string(platform::WallTime date) const;
    // The date a text of exactly this pattern names (local time), if it is one.
    std::optional<platform::WallTime> date(const std::string& text) const;

private:
    enum class Field { literal, year, month, day, hour, minute, second, millisecond, zone };
    struct Token {
        Field field;
        std::string literal;
    };
    std::string dateFormat_;
    std::vector<Token> tokens_;
};

// The formatter for a pattern, made at most once per thread and pattern
// (kept under the key "logFileDateFormatter.<pattern>" of the thread's own table).
const LogDateFormatter& cachedDateFormatter(const std::string& dateFormat);

} // namespace velmora
