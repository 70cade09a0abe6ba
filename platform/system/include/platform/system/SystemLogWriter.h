#pragma once

#include "platform/concurrency/Clock.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// Sends lines to the local system log socket in the syslog format over one connection it
// keeps. When the log is missing or refuses a line, the writer waits before it tries to
// connect again, doubling the wait up to a bound, so a missing log costs one clock read a
// line instead of a socket and a connect. Lines written while it waits are dropped, as the
// C library's syslog() drops them. Safe to call from any thread.
class SystemLogWriter {
public:
    static constexpr Duration firstRetryDelay = std::chrono::seconds(1);
    static constexpr Duration longestRetryDelay = std::chrono::minutes(5);

    // facility and severity take the <syslog.h> values (LOG_DAEMON, LOG_NOTICE, …).
    explicit SystemLogWriter(std::string identity, int facility,
                             std::filesystem::path socketPath = "/dev/log");
    ~SystemLogWriter();
    SystemLogWriter(const SystemLogWriter&) = delete;
    SystemLogWriter& operator=(const SystemLogWriter&) = delete;

    void setIdentity(std::string identity);
    // Returns whether the line reached the log.
    bool write(int severity, std::string_view message);
    // How many connections were tried so far.
    std::size_t connectAttempts() const;

private:
    bool connectLocked();
    void closeLocked();
    void failedLocked();
    bool sendLocked(const std::string& datagram);

    mutable std::mutex mutex_;
    std::string identity_;
    int facility_;
    std::filesystem::path socketPath_;
    int fd_ = -1;
    std::size_t attempts_ = 0;
    Duration retryDelay_ = firstRetryDelay;
    Uptime retryAt_{};
};

} // namespace platform
