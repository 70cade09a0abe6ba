#pragma once

#include "Core/LogFileSettingsStorable.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::testing {

// Log settings in memory that count how often the rolling timestamp is read: the roll
// check reads it exactly once each time it runs.
class CountingLogSettings final : public LogFileSettingsStorable {
public:
    double logFileRollingFrequency() const override { return frequency; }
    void setLogFileRollingFrequency(double seconds) override { frequency = seconds; }
    double logFileRollingTimestamp() const override {
        ++timestampReads;
        return timestamp;
    }
    void setLogFileRollingTimestamp(double seconds) override { timestamp = seconds; }

    std::atomic<double> frequency{86400};
    std::atomic<double> timestamp{0};
    mutable std::atomic<int> timestampReads{0};
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

} // namespace velmora::testing
