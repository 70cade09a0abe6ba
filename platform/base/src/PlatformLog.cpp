/*
 * Passes each line to the installed handler, or to standard error when there is none, where debug
 * lines are dropped. One mutex guards the shared handler.
 */
#include "platform/base/PlatformLog.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
// Never destroyed: threads may log while the process runs its static destructors.
std::mutex& handlerMutex() {
    static auto* m = new std::mutex();
    return *m;
}
PlatformLog::Handler& handlerSlot() {
    static auto* handler = new PlatformLog::Handler();
    return *handler;
}
} // namespace

void PlatformLog::setHandler(Handler handler) {
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

void PlatformLog::write(Level level, const std::string& text) {
    // The handler is copied under the lock and called outside it, so it may itself log or call
    // setHandler without deadlock. A call already under way can still use the old handler after
    // setHandler returns.
    Handler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    if (handler) {
        handler(level, text);
        return;
    }
    if (level == Level::debug) {
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void PlatformLog::debug(const std::string& text) { write(Level::debug, text); }
void PlatformLog::info(const std::string& text) { write(Level::info, text); }
void PlatformLog::error(const std::string& text) { write(Level::error, text); }

} // namespace platform
