#pragma once

#include "Core/Logger/LogFileManager.h"

#include "platform/concurrency/DispatchWorkItem.h"

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// The file logger: writes each formatted line (UTF-8, ending in a line feed) to the
// current log file, and rolls to a new file when the current one reaches the maximum
// size, when it has been in use for the rolling frequency, or when asked. The first
// line of a process continues the newest log file while it is still within both
// limits. Files beyond the file manager's maximum number are deleted, oldest first.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex>,
                          public std::enable_shared_from_this<LogFileSink> {
public:
    static constexpr size_t defaultMaximumFileSize = 1'000'000;
    static constexpr double defaultRollingFrequency = 86400;

    // rollingFrequency in seconds; zero or less turns rolling by age off.
    LogFileSink(std::shared_ptr<LogFileManager> logFileManager, size_t maximumFileSize = defaultMaximumFileSize,
                double rollingFrequency = defaultRollingFrequency);
    ~LogFileSink() override;

    const std::shared_ptr<LogFileManager>& logFileManager() const { return logFileManager_; }
    size_t maximumFileSize();
    void setMaximumFileSize(size_t bytes);
    double rollingFrequency();
    void setRollingFrequency(double seconds);

    // Closes the current file and begins a new one at once.
    void rollLogFile();
    // The file the next line goes to (none before the first line).
    std::optional<std::filesystem::path> currentLogFilePath();

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    // All of these run with the sink's mutex held.
    void openFirstFile();
    void beginNewFile();
    void closeFile();
    void deleteOldFiles();
    void armRollingTimer();
    bool tooOld(platform::WallTime created) const;

    std::shared_ptr<LogFileManager> logFileManager_;
    size_t maximumFileSize_;
    double rollingFrequency_;

    std::FILE* file_ = nullptr;
    std::filesystem::path currentPath_;
    platform::WallTime currentCreated_{};
    size_t currentSize_ = 0;
    bool started_ = false;
    uint64_t fileGeneration_ = 0;
    platform::WorkItemPtr rollingTimer_;
};

} // namespace velmora
