#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A program started without a shell that the test keeps running while it checks other
// things, with its output in a file. Whatever is still running when the object goes is
// killed and reaped.
class ChildProcess {
public:
    // environment: variables set (or, with an empty value, removed) over the test's own.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
                 const std::filesystem::path& outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // The exit code once it ended within the time (-1 when a signal ended it); none while it runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    bool isRunning();
    void signal(int number);
    // Stops it (SIGTERM, then SIGKILL after the grace time) and reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::filesystem::path outputFile_;
};

} // namespace testsupport
