#include "SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace openvpnhelper {

namespace {
std::mutex mutex;
bool toStandardError = false;
std::string ident;
} // namespace

void SystemLog::open(const std::string& identity, bool alsoStandardError) {
    std::lock_guard lock(mutex);
    ident = identity;  // openlog keeps the pointer
    toStandardError = alsoStandardError;
    ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
}

void SystemLog::write(const std::string& message) {
    std::lock_guard lock(mutex);
    ::syslog(LOG_NOTICE, "%s", message.c_str());
    if (toStandardError) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
}

} // namespace openvpnhelper
