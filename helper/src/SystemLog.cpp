/*
 * Sends the helper's messages to the system log and, once open() has asked for it, to standard
 * error too. One mutex guards the writer and the flag, so lines from different threads do not mix.
 */
#include "SystemLog.h"

#include "platform/system/SystemLogWriter.h"

#include <syslog.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace openvpnhelper {

namespace {
std::mutex mutex;
bool toStandardError = false;

platform::SystemLogWriter& systemLog() {
    // Never deleted, so messages written during static destruction still have a writer.
    static auto* writer = new platform::SystemLogWriter("", LOG_DAEMON);  // lives until the process ends
    return *writer;
}
} // namespace

void SystemLog::open(const std::string& identity, bool alsoStandardError) {
    std::lock_guard lock(mutex);
    systemLog().setIdentity(identity);
    toStandardError = alsoStandardError;
}

void SystemLog::write(const std::string& message) {
    std::lock_guard lock(mutex);
    systemLog().write(LOG_NOTICE, message);
    if (toStandardError) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
}

} // namespace openvpnhelper

namespace openvpnhelper {

void SystemLog::trace(const std::string& step) {
    std::lock_guard lock(mutex);
    if (!toStandardError) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are cut to microseconds and padded to six digits: 12 s and 3456789 ns print as
    // 12.003456.
    std::fprintf(stderr, "[DEBUG] %lld.%06ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, step.c_str());
    std::fflush(stderr);
}

} // namespace openvpnhelper
