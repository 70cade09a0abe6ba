#include "Core/Logger/SystemLogSink.h"

#include <syslog.h>

namespace velmora {

namespace {
int severityOf(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LOG_DEBUG;
    case spdlog::level::warn: return LOG_WARNING;
    case spdlog::level::err: return LOG_ERR;
    case spdlog::level::critical: return LOG_CRIT;
    default: return LOG_INFO;
    }
}
} // namespace

SystemLogSink::SystemLogSink(std::string identity) : writer_(std::move(identity), LOG_USER) {}

void SystemLogSink::sink_it_(const spdlog::details::log_msg& message) {
    writer_.write(severityOf(message.level), std::string_view(message.payload.data(), message.payload.size()));
}

} // namespace velmora
