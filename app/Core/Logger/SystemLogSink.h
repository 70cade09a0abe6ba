#pragma once

#include "platform/system/SystemLogWriter.h"

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace velmora {

// The program's lines in the system log (user facility), the message text only: the
// system log stamps its own time and program name. Holds one connection to the log and
// backs off while the log is missing.
class SystemLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SystemLogSink(std::string identity);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override {}

private:
    platform::SystemLogWriter writer_;
};

} // namespace velmora
