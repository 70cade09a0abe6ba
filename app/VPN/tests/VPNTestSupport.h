#pragma once

#include "VPN/RandomSource.h"
#include "Core/Logger/VPNWrapper.h"

#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// Records every line written to it, with its level.
class RecordingLogger final : public VPNWrapperLogger {
public:
    void info(const std::string& message) override { add("info", message); }
    void debug(const std::string& message) override { add("debug", message); }
    void error(const std::string& message) override { add("error", message); }

    std::vector<std::pair<std::string, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts(const std::string& level) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const auto& [l, text] : lines_) {
            if (l == level) result.push_back(text);
        }
        return result;
    }

private:
    void add(const char* level, const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, message);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

// Installs a recording logger as the VPN logger for as long as it lives.
class VPNLogCapture {
public:
    VPNLogCapture() : logger(std::make_shared<RecordingLogger>()) { VPNWrapper::setLogger(logger); }
    ~VPNLogCapture() { VPNWrapper::setLogger(nullptr); }
    VPNLogCapture(const VPNLogCapture&) = delete;
    VPNLogCapture& operator=(const VPNLogCapture&) = delete;

    std::shared_ptr<RecordingLogger> logger;
};

// A reproducible uniform source.
class SeededRandomSource final : public RandomSource {
public:
    explicit SeededRandomSource(uint64_t seed) : engine_(seed) {}
    uint64_t uniformBelow(uint64_t upperBound) override {
        if (upperBound < 2) return 0;
        std::lock_guard lock(mutex_);
        return std::uniform_int_distribution<uint64_t>(0, upperBound - 1)(engine_);
    }

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

// Always answers the highest or the lowest value, to reach both ends of a range.
class ExtremeRandomSource final : public RandomSource {
public:
    explicit ExtremeRandomSource(bool highest) : highest_(highest) {}
    uint64_t uniformBelow(uint64_t upperBound) override { return highest_ && upperBound > 0 ? upperBound - 1 : 0; }

private:
    bool highest_;
};

} // namespace velmora::testing
