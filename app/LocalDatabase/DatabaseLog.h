#pragma once

#include <functional>
#include <string>

namespace velmora {

// Where the database and its stores write their log lines: the application's shared
// logger, unless a handler is installed (tests do). Texts are passed on verbatim.
class DatabaseLog {
public:
    enum class Level { info, error };
    using Handler = std::function<void(Level, const std::string&)>;

    static void error(const std::string& text);
    static void info(const std::string& text);
    // An empty handler restores the shared logger.
    static void setHandler(Handler handler);
};

} // namespace velmora
