#pragma once

#include <string>

namespace openvpnhelper {

// The helper's diagnostics: the system log (syslog, daemon facility), and standard
// error as well when asked (a service manager's journal, or a test's log file).
class SystemLog {
public:
    static void open(const std::string& identity, bool alsoStandardError);
    static void write(const std::string& message);
};

} // namespace openvpnhelper
