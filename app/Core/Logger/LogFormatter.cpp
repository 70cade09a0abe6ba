/*
 * Turns a message into its line of text: format takes the message's own time and payload through
 * formatLine and appends the result without a line feed, which LogFileSink adds.
 */
#include "Core/Logger/LogFormatter.h"

#include "platform/text/DateFormatter.h"

namespace velmora {

LogFormatter::LogFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat)) {}

std::string LogFormatter::formatLine(platform::WallTime time, std::string_view text) const {
    std::string line = platform::DateFormatter::cached(dateFormat_).format(time);
    line += " > ";
    line += text;
    return line;
}

std::string LogFormatter::formatLine(const spdlog::details::log_msg& message) const {
    // The payload is not guaranteed to end in a null character, so its size is passed along.
    return formatLine(message.time, std::string_view(message.payload.data(), message.payload.size()));
}

void LogFormatter::format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& dest) {
    const std::string line = formatLine(message);
    dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> LogFormatter::clone() const { return std::make_unique<LogFormatter>(dateFormat_); }

} // namespace velmora
