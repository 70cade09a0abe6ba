#include "LocalDatabase/DatabaseLog.h"

#include "Core/Logger/LogFactory.h"

#include <mutex>

namespace velmora {

namespace {

std::mutex handlerMutex;

DatabaseLog::Handler& handlerSlot() {
    static DatabaseLog::Handler handler;
    return handler;
}

void write(DatabaseLog::Level level, const std::string& text) {
    DatabaseLog::Handler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = handlerSlot();
    }
    if (handler) {
        handler(level, text);
    } else if (level == DatabaseLog::Level::error) {
        LogFactory::sharedLogger()->error(text);
    } else {
        LogFactory::sharedLogger()->info(text);
    }
}

} // namespace

void DatabaseLog::error(const std::string& text) { write(Level::error, text); }

void DatabaseLog::info(const std::string& text) { write(Level::info, text); }

void DatabaseLog::setHandler(Handler handler) {
    std::lock_guard lock(handlerMutex);
    handlerSlot() = std::move(handler);
}

} // namespace velmora
