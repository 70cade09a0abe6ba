#pragma once

#include <string>
#include <vector>

namespace dnsmanager {

// Runs a system program with an argument vector (no shell), its standard streams on
// /dev/null and a fixed, minimal environment, and waits for it.
class CommandRunner {
public:
    // The exit status, or -1 when the program could not be started or did not exit normally.
    static int run(const std::vector<std::string>& arguments);
};

} // namespace dnsmanager
