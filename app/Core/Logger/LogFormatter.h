#pragma once

#include "platform/concurrency/Clock.h"

#include <spdlog/formatter.h>

#include <string>
#include <string_view>

namespace velmora {

// The file line: "<date> > <text>". The level never appears; the text is written as given.
class LogFormatter final : public spdlog::formatter {
public:
    static constexpr const char* defaultDateFormat = "yyyy-MM-dd HH:mm:ss.SSS Z";

    explicit LogFormatter(std::string dateFormat = defaultDateFormat);

    const std::string& dateFormat() const { return dateFormat_; }
    std::string formatLine(const spdlog::details::log_msg& message) const;
    std::string formatLine(platform::WallTime time, std::string_view text) const;

    void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    std::string dateFormat_;
};

} // namespace velmora
