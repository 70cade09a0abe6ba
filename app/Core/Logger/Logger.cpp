#include "Core/Logger/Logger.h"

#include "Core/Logger/FileRevealer.h"

namespace velmora {

Logger::Logger(std::shared_ptr<LogFileSink> fileLogger, std::shared_ptr<LogFileRoller> logFileRoller,
               spdlog::sink_ptr systemLog)
    : fileLogger_(std::move(fileLogger)),
      logFileRoller_(std::move(logFileRoller)),
      queue_(platform::DispatchQueue::makeSerial("com.quillon.macos.crewvane.logging")) {
    std::vector<spdlog::sink_ptr> sinks;
    if (systemLog) sinks.push_back(std::move(systemLog));
    if (fileLogger_) sinks.push_back(fileLogger_);
    dispatcher_ = std::make_shared<spdlog::logger>("Velmora", sinks.begin(), sinks.end());
    dispatcher_->set_level(spdlog::level::trace);  // no message is ever filtered by level
    dispatcher_->flush_on(spdlog::level::off);
    // A sink that cannot write must not print to the terminal or reach the caller.
    dispatcher_->set_error_handler([](const std::string&) {});
}

Logger::~Logger() { flush(); }

void Logger::info(std::string message) { log(spdlog::level::info, std::move(message), false); }

void Logger::debug(std::string message) { log(spdlog::level::debug, std::move(message), false); }

void Logger::error(std::string message) { log(spdlog::level::err, std::move(message), true); }

void Logger::log(spdlog::level::level_enum level, std::string message, bool synchronously) {
    const auto time = platform::Clock::shared()->now();
    // The text is handed over as the message itself, never as a format.
    auto write = [dispatcher = dispatcher_, level, time, message = std::move(message)] {
        dispatcher->log(time, spdlog::source_loc{}, level, spdlog::string_view_t(message.data(), message.size()));
    };
    // An error raised while a line is being written (on the logging queue itself) is
    // queued behind it instead: waiting for ourselves would never end.
    if (synchronously && !queue_->isCurrent()) {
        queue_->sync(write);
    } else {
        queue_->async(std::move(write));
    }
    if (logFileRoller_) logFileRoller_->scheduleRollCheck();
}

void Logger::flush() {
    queue_->sync([dispatcher = dispatcher_] { dispatcher->flush(); });
}

void Logger::setExtensionPropertiesRequest(std::function<void()> request) {
    std::lock_guard lock(requestMutex_);
    extensionPropertiesRequest_ = std::move(request);
}

void Logger::revealLogFile() {
    std::function<void()> request;
    {
        std::lock_guard lock(requestMutex_);
        request = extensionPropertiesRequest_;
    }
    if (request) request();
    std::filesystem::path target;
    if (fileLogger_) {
        target = fileLogger_->currentLogFilePath().value_or(fileLogger_->logFileManager()->logsDirectory());
    }
    if (target.empty()) return;
    // The file manager's answer can take a while: never wait for it on the caller's queue.
    platform::DispatchQueue::global()->async([target] { FileRevealer::reveal(target); });
}

} // namespace velmora
