#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine {

// Runs a program with an argument vector (never through a shell), collects what it
// writes, and waits for it within a time limit (then kills it).
class CommandRunner {
public:
    struct Result {
        int exitStatus = -1; // the exit code; -1 when it died of a signal or could not start
        std::string output;  // standard output
        std::string errors;  // standard error
        bool succeeded() const { return exitStatus == 0; }
    };

    // The first executable file of that name in the PATH and the usual system folders.
    static std::optional<std::filesystem::path> findExecutable(const std::string& name);

    static Result run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // "ip addr add 10.6.12.2/32 dev fw0" for log lines and error messages.
    static std::string describe(const std::filesystem::path& program, const std::vector<std::string>& arguments);
};

} // namespace ferrowave::engine
