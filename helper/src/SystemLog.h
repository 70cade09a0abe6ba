#pragma once

#include <string>

namespace openvpnhelper {

// The helper's diagnostics: the system log (syslog, daemon facility), and standard
// error as well when asked (a service manager's journal, or a test's log file).
class SystemLog {
public:
    static void open(const std::string& identity, bool alsoStandardError);
    static void write(const std::string& message);
    // A step of a connect with the monotonic time it was reached, for reading where a
    // connect's time goes: standard error only (tests and benchmarks), never the system log.
    static void trace(const std::string& step);
};

} // namespace openvpnhelper
