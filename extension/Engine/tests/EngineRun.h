#pragma once

#include "TunnelLab.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine::testing {

// ferrowave-engine-run inside the client namespace, driven through its standard streams.
class EngineRun {
public:
    // The provider values are sent at once unless null (then send() them when it suits).
    // With printDns it prints the DNS it would set; without, it sets it as installed (under
    // the test's home, the resolver file there).
    EngineRun(const TunnelLab& lab, const nlohmann::json& providerValues, std::vector<std::string> options = {},
              bool printDns = true);
    ~EngineRun(); // ends it if it still runs

    // The next line it prints, within the time limit.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads lines until one starts with `prefix`; returns it, or nothing on time-out/end.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void send(const std::string& line);
    // Waits for it to end; its exit status, or -1 when it had to be killed.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    pid_t pid() const { return pid_; }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
};

} // namespace ferrowave::engine::testing
