/*
 * Turns a moment into a log file name and such a name back into its moment, so the name itself
 * records when a file was begun. One date format drives both directions and the pattern that
 * recognizes a name. LogFileSink asks for a name when it begins a file, and for the sorted list to
 * find a file to continue or old ones to delete.
 */
#include "Core/Logger/LogFileManager.h"

#include "Core/BundleExtension.h"
#include "platform/text/DateFormatter.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace velmora {

namespace {
constexpr const char* kExtension = ".log";

// Every ASCII letter of the date format stands for one decimal digit; everything else is literal.
std::regex regexForDateFormat(const std::string& dateFormat) {
    // For "yyyy-MM" the result is four digit classes, a hyphen and two more digit classes. A dot
    // in the format is escaped, or it would match nearly any character.
    std::string pattern;
    for (char c : dateFormat) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            pattern += "[0-9]";
        } else if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return std::regex(pattern);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

// datePattern_ is built from the member because the parameter has been moved from by then; this
// needs dateFormat_ to be declared before datePattern_.
LogFileManager::LogFileManager(std::shared_ptr<LogFileSettingsStorable> logSettings, fs::path logsDirectory,
                               std::string dateFormat, std::optional<std::string> name)
    : logSettings_(std::move(logSettings)),
      logsDirectory_(std::move(logsDirectory)),
      dateFormat_(std::move(dateFormat)),
      bundleName_(name ? *name : bundleName(platform::Bundle::main()).value_or("Unknown")),
      datePattern_(regexForDateFormat(dateFormat_)) {}

std::string LogFileManager::fileNameForNewLog() {
    const auto now = platform::Clock::shared()->now();
    // Name and timestamp come from one clock reading, so the age LogFileRoller computes agrees
    // with the name.
    logSettings_->setLogFileRollingTimestamp(platform::toSecondsSince1970(now));
    return bundleName_ + " " + platform::DateFormatter::cached(dateFormat_).format(now) + kExtension;
}

bool LogFileManager::isOwnLogFile(const std::string& fileName) const {
    return fileName.rfind(bundleName_, 0) == 0 && endsWith(fileName, kExtension) &&
           std::regex_search(fileName, datePattern_);
}

std::optional<platform::WallTime> LogFileManager::creationDate(const std::string& fileName) const {
    if (!isOwnLogFile(fileName)) return std::nullopt;
    // With the bundle name "App", "App 2024-05-01 09-30-00-250.log" gives start 4 and end 27,
    // which leaves the 23 characters of the date.
    const size_t start = bundleName_.size() + 1;
    const size_t end = fileName.size() - std::string_view(kExtension).size();
    if (end < start) return std::nullopt;
    return platform::DateFormatter::cached(dateFormat_).parse(fileName.substr(start, end - start));
}

std::vector<fs::path> LogFileManager::sortedLogFilePaths() const {
    std::vector<std::pair<platform::WallTime, fs::path>> files;
    std::error_code ec;
    for (fs::directory_iterator it(logsDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        if (!isOwnLogFile(name)) continue;
        // A name whose date does not parse gets the default time, so it sorts as very old and is
        // among the first deleted.
        files.emplace_back(creationDate(name).value_or(platform::WallTime{}), it->path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.filename() > b.second.filename();
    });
    std::vector<fs::path> paths;
    paths.reserve(files.size());
    for (auto& file : files) paths.push_back(std::move(file.second));
    return paths;
}

} // namespace velmora
