#pragma once

#include "Core/Logger/LineLogger.h"

#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

// Keeps every line with its level ("info: ...", "error: ...").
class RecordingLineLogger final : public LineLogger {
public:
    void info(const std::string& message) override { add("info: " + message); }
    void debug(const std::string& message) override { add("debug: " + message); }
    void error(const std::string& message) override { add("error: " + message); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    size_t count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace velmora::testing
