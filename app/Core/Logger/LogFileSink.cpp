/*
 * Appends formatted lines to one open file and replaces that file when it is full, too old or told
 * to roll. The first message tries to continue the newest file on disk; after that, messages,
 * rollLogFile and the timer all reach a new file through beginNewFile. These paths share the mutex
 * of base_sink. A generation number ties each timer to the file it was armed for. When no file can
 * be opened, the message is dropped and the next one tries again.
 */
#include "Core/Logger/LogFileSink.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/storage/Folders.h"

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmora {

LogFileSink::LogFileSink(std::shared_ptr<LogFileManager> logFileManager, size_t maximumFileSize,
                         double rollingFrequency)
    : logFileManager_(std::move(logFileManager)), maximumFileSize_(maximumFileSize), rollingFrequency_(rollingFrequency) {}

LogFileSink::~LogFileSink() {
    if (rollingTimer_) rollingTimer_->cancel();
    closeFile();
}

size_t LogFileSink::maximumFileSize() {
    // The base class's std::mutex is not recursive, so code that already holds it, such as
    // sink_it_, reads the fields directly instead of calling this.
    std::lock_guard lock(mutex_);
    return maximumFileSize_;
}

void LogFileSink::setMaximumFileSize(size_t bytes) {
    std::lock_guard lock(mutex_);
    maximumFileSize_ = bytes;
}

double LogFileSink::rollingFrequency() {
    std::lock_guard lock(mutex_);
    return rollingFrequency_;
}

void LogFileSink::setRollingFrequency(double seconds) {
    std::lock_guard lock(mutex_);
    rollingFrequency_ = seconds;
    // The new deadline counts from the file's creation, not from now: lowering the frequency to
    // 3600 for a file 7200 seconds old makes the timer due immediately.
    if (file_) armRollingTimer();
}

void LogFileSink::rollLogFile() {
    std::lock_guard lock(mutex_);
    // Without this, the first message after an early roll would go through openFirstFile and
    // replace the handle just opened without closing it.
    started_ = true;
    beginNewFile();
}

std::optional<fs::path> LogFileSink::currentLogFilePath() {
    std::lock_guard lock(mutex_);
    if (currentPath_.empty()) return std::nullopt;
    return currentPath_;
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& message) {
    if (!started_) {
        started_ = true;
        openFirstFile();
    } else if (!file_ || tooOld(currentCreated_)) {
        beginNewFile();
    }
    if (!file_) return;  // the logs folder cannot be written; logging never fails its caller

    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (line.size() == 0 || line[line.size() - 1] != '\n') line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) {
        std::fflush(file_);
        currentSize_ += line.size();
    }
    // The check follows the write, so a line is not split across files: 999,990 bytes plus a line
    // of 60 makes 1,000,050, and the next line goes to a new file. A maximum of 0 turns this off.
    if (maximumFileSize_ > 0 && currentSize_ >= maximumFileSize_) beginNewFile();
}

void LogFileSink::flush_() {
    if (file_) std::fflush(file_);
}

bool LogFileSink::tooOld(platform::WallTime created) const {
    if (rollingFrequency_ <= 0) return false;
    const auto age = std::chrono::duration<double>(platform::Clock::shared()->now() - created).count();
    return age >= rollingFrequency_;
}

void LogFileSink::openFirstFile() {
    const auto files = logFileManager_->sortedLogFilePaths();
    if (!files.empty()) {
        const fs::path& newest = files.front();
        std::error_code ec;
        const auto size = fs::file_size(newest, ec);
        const auto created = logFileManager_->creationDate(newest.filename().string());
        if (!ec && created && (maximumFileSize_ == 0 || size < maximumFileSize_) && !tooOld(*created)) {
            const int fd = ::open(newest.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                file_ = ::fdopen(fd, "a");
                if (!file_) {
                    ::close(fd);
                } else {
                    currentPath_ = newest;
                    currentCreated_ = *created;
                    currentSize_ = size;
                    ++fileGeneration_;
                    armRollingTimer();
                    return;
                }
            }
        }
    }
    beginNewFile();
}

void LogFileSink::beginNewFile() {
    closeFile();
    const fs::path& folder = logFileManager_->logsDirectory();
    if (!platform::Folders::ensure(folder, 0700)) return;
    currentPath_ = folder / logFileManager_->fileNameForNewLog();
    currentCreated_ = platform::Clock::shared()->now();
    currentSize_ = 0;
    // Log lines may name the member's organization and gateways: only the owner reads them.
    const int fd = ::open(currentPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        file_ = ::fdopen(fd, "a");
        if (!file_) ::close(fd);
    }
    if (file_) {
        std::error_code ec;
        // Without O_EXCL the name may already exist, for example after two rolls within one
        // millisecond, so the count starts from the size on disk.
        currentSize_ = static_cast<size_t>(fs::file_size(currentPath_, ec));
        if (ec) currentSize_ = 0;
    }
    // Makes a timer callback that is already waiting for the mutex do nothing, since cancelling
    // may come too late for it.
    ++fileGeneration_;
    deleteOldFiles();
    armRollingTimer();
}

void LogFileSink::closeFile() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void LogFileSink::deleteOldFiles() {
    const size_t keep = logFileManager_->maximumNumberOfLogFiles();
    if (keep == 0) return;
    // With a maximum of 2 one slot is left: the newest other file stays and the older ones go. A
    // maximum of 0 has already returned and deletes nothing.
    size_t slots = keep - 1;  // the current file takes one
    for (const auto& path : logFileManager_->sortedLogFilePaths()) {
        if (path == currentPath_) continue;
        if (slots > 0) {
            --slots;
            continue;
        }
        std::error_code ec;
        fs::remove(path, ec);
    }
}

void LogFileSink::armRollingTimer() {
    if (rollingTimer_) {
        rollingTimer_->cancel();
        rollingTimer_.reset();
    }
    if (rollingFrequency_ <= 0 || !file_) return;
    const auto deadline = currentCreated_ + std::chrono::duration_cast<platform::WallTime::duration>(
                                                std::chrono::duration<double>(rollingFrequency_));
    // With the default frequency, a file begun 80,000 seconds ago and continued after a restart
    // gets 6,400 seconds; an overdue one gets zero.
    auto delay = std::chrono::duration_cast<platform::Duration>(deadline - platform::Clock::shared()->now());
    if (delay < platform::Duration::zero()) delay = platform::Duration::zero();
    // The timer must not own the sink, or a sink dropped by its owners would live on until the
    // deadline.
    std::weak_ptr<LogFileSink> weak = weak_from_this();
    const uint64_t generation = fileGeneration_;
    rollingTimer_ = platform::DispatchQueue::global()->asyncAfter(delay, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->fileGeneration_ == generation && self->file_) self->beginNewFile();
    });
}

} // namespace velmora
