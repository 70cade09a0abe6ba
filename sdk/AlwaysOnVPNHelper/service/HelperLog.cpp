#include "AlwaysOnVPNHelper/HelperLog.h"

#include "platform/system/SystemLogWriter.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace alwayson {

namespace {
std::mutex mutex;
HelperLog::Sink sink;
bool toStandardError = false;

platform::SystemLogWriter& systemLog() {
    static auto* writer = new platform::SystemLogWriter("", LOG_DAEMON);  // lives until the process ends
    return *writer;
}
} // namespace

void HelperLog::open(const std::string& identity, bool alsoStandardError) {
    std::lock_guard lock(mutex);
    systemLog().setIdentity(identity);
    toStandardError = alsoStandardError;
}

void HelperLog::write(const std::string& message) {
    std::lock_guard lock(mutex);
    if (sink) {
        sink(message);
        return;
    }
    systemLog().write(LOG_NOTICE, message);
    if (toStandardError) std::fprintf(stderr, "%s\n", message.c_str());
}

void HelperLog::setSink(Sink newSink) {
    std::lock_guard lock(mutex);
    sink = std::move(newSink);
}

} // namespace alwayson
