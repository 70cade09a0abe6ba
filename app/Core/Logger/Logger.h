#pragma once

#include "Core/Logger/LogFileRoller.h"
#include "Core/Logger/LogFileSink.h"

#include "platform/concurrency/DispatchQueue.h"

#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

// The application's logger. Every message goes, verbatim, to the system log (bare text)
// and to the log file (dated line). info and debug hand the message to the logging queue
// and return; error returns once the message is written. Each call then re-arms the
// roller's check. The tunnel, OpenVPN and always-on SDKs get their messages here through
// small adapters over info, debug and error.
class Logger {
public:
    // systemLog may be null (no system log).
    Logger(std::shared_ptr<LogFileSink> fileLogger, std::shared_ptr<LogFileRoller> logFileRoller,
           spdlog::sink_ptr systemLog);
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void info(std::string message);
    void debug(std::string message);
    void error(std::string message);

    // Shows the current log file in the desktop's file manager (the logs folder when there is
    // none yet), after first asking for the tunnel provider's properties (the answer is logged,
    // not waited for).
    virtual void revealLogFile();
    // What revealLogFile asks first: the program sets it once it has a system-extension
    // manager; none asks nothing.
    void setExtensionPropertiesRequest(std::function<void()> request);

    // Waits until every message handed over so far is written.
    void flush();

    const std::shared_ptr<LogFileSink>& fileLogger() const { return fileLogger_; }
    const std::shared_ptr<LogFileRoller>& logFileRoller() const { return logFileRoller_; }

private:
    void log(spdlog::level::level_enum level, std::string message, bool synchronously);

    std::shared_ptr<LogFileSink> fileLogger_;
    std::shared_ptr<LogFileRoller> logFileRoller_;
    std::shared_ptr<spdlog::logger> dispatcher_;
    platform::QueuePtr queue_;
    std::mutex requestMutex_;
    std::function<void()> extensionPropertiesRequest_;
};

} // namespace velmora
