#pragma once

#include <string>
#include <utility>
#include <vector>

// Runs the DNS tool as openvpn would: a real process with exactly the given arguments
// (after the program's path) and environment, its standard output and error captured.
struct ToolRun {
    int exitStatus = -1;
    std::string output; // everything the tool wrote to stdout and stderr

    static ToolRun run(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment);
};
