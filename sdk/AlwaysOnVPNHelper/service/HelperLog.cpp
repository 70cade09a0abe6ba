#include "AlwaysOnVPNHelper/HelperLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace alwayson {

namespace {
std::mutex mutex;
HelperLog::Sink sink;
bool toStandardError = false;
std::string ident;
} // namespace

void HelperLog::open(const std::string& identity, bool alsoStandardError) {
    std::lock_guard lock(mutex);
    ident = identity;  // openlog keeps the pointer
    ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    toStandardError = alsoStandardError;
}

void HelperLog::write(const std::string& message) {
    std::lock_guard lock(mutex);
    if (sink) {
        sink(message);
        return;
    }
    ::syslog(LOG_NOTICE, "%s", message.c_str());
    if (toStandardError) std::fprintf(stderr, "%s\n", message.c_str());
}

void HelperLog::setSink(Sink newSink) {
    std::lock_guard lock(mutex);
    sink = std::move(newSink);
}

} // namespace alwayson
