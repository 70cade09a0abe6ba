#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Runs programs with an argument vector (no shell): waits for them, or starts them in
// the background and ends them again.
class Command {
public:
    struct Result {
        int exitCode = -1;  // -1 when it could not run or was killed by a signal
        std::string output; // standard output and standard error together
    };
    static Result run(const std::vector<std::string>& argv);
    // Throws std::runtime_error with the output when the program fails.
    static std::string check(const std::vector<std::string>& argv);

    // Starts a program without waiting, with default signal handling and standard input
    // from /dev/null; its output is appended to the file. -1 when it cannot start.
    static pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output);
    // SIGTERM, at most the limit, then SIGKILL; always reaps.
    static void stop(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Polls the condition until it holds or the (real-time) limit passes; the limit is
    // stretched in the ThreadSanitizer build (SanitizerPace).
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    static std::string readFile(const std::filesystem::path& file);
    // Writes the file whole and gives it the mode.
    static void writeFile(const std::filesystem::path& file, const std::string& text, mode_t mode);
};

} // namespace testsupport
