#pragma once

#include "Core/LogFileSettingsStorable.h"

#include "platform/concurrency/Clock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace velmora {

// Names the log files ("<bundle name> <yyyy-MM-dd HH-mm-ss-SSS>.log") and tells ours
// apart from anything else in the logs folder.
class LogFileManager {
public:
    static constexpr const char* defaultDateFormat = "yyyy-MM-dd HH-mm-ss-SSS";

    // bundleName: the main bundle's when not given; "Unknown" when the bundle has none.
    LogFileManager(std::shared_ptr<LogFileSettingsStorable> logSettings, std::filesystem::path logsDirectory,
                   std::string dateFormat = defaultDateFormat, std::optional<std::string> bundleName = std::nullopt);

    const std::shared_ptr<LogFileSettingsStorable>& logSettings() const { return logSettings_; }
    const std::string& dateFormat() const { return dateFormat_; }
    const std::filesystem::path& logsDirectory() const { return logsDirectory_; }
    size_t maximumNumberOfLogFiles() const { return maximumNumberOfLogFiles_; }
    void setMaximumNumberOfLogFiles(size_t count) { maximumNumberOfLogFiles_ = count; }

    // The name of a new file; stores now as the rolling timestamp.
    std::string fileNameForNewLog();
    bool isOwnLogFile(const std::string& fileName) const;
    // When the file of that name was begun, read from its name.
    std::optional<platform::WallTime> creationDate(const std::string& fileName) const;
    // Our files in the logs folder, newest first.
    std::vector<std::filesystem::path> sortedLogFilePaths() const;

private:
    std::shared_ptr<LogFileSettingsStorable> logSettings_;
    std::filesystem::path logsDirectory_;
    std::string dateFormat_;
    std::string bundleName_;
    std::regex datePattern_;
    size_t maximumNumberOfLogFiles_ = 2;
};

} // namespace velmora
