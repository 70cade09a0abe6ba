#pragma once

#include <functional>
#include <string>

namespace platform {

// How the platform layers report what they see (a damaged file set aside, a refused
// peer). The application routes these lines into its own logger; until then they go
// to standard error. Texts are passed verbatim.
class PlatformLog {
public:
    enum class Level { debug, info, error };
    using Handler = std::function<void(Level, const std::string&)>;

    static void setHandler(Handler handler);
    static void debug(const std::string& text);
    static void info(const std::string& text);
    static void error(const std::string& text);
    static void write(Level level, const std::string& text);
};

} // namespace platform
