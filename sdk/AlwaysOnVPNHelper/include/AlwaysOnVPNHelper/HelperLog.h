#pragma once

#include <functional>
#include <string>

namespace alwayson {

// The helper daemon's diagnostics: the system log (daemon facility) and, when asked,
// standard error too (the service manager's journal, or a test's log file). Tests
// install a sink to read the lines.
class HelperLog {
public:
    using Sink = std::function<void(const std::string&)>;
    static void open(const std::string& identity, bool alsoStandardError);
    static void write(const std::string& message);
    // Replaces the system log; an empty sink restores it.
    static void setSink(Sink sink);
};

} // namespace alwayson
