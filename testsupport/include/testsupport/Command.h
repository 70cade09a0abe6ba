#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs a program with an argument vector (no shell) and waits for it.
class Command {
public:
    struct Result {
        int exitCode = -1;  // -1 when it could not run or was killed by a signal
        std::string output; // standard output and standard error together
    };
    static Result run(const std::vector<std::string>& argv);
    // Throws std::runtime_error with the output when the program fails.
    static std::string check(const std::vector<std::string>& argv);
};

} // namespace testsupport
