/*
 * Gives a test the context that SDK objects run in, with their log caught in memory. Log lines go
 * from the context's write callback into a recorder shared with the test, which compares them as
 * whole strings. A mutex guards the recorder, so other threads may write while the test reads.
 */
#pragma once

#include "TunnelKit/SDKContext.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tunnelkit::test {

// The lines an SDK wrote, with their levels.
class LogRecorder {
public:
    void write(LogLevel level, const std::string& text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [level, text] : lines_) out.push_back(text);
        return out;
    }
    bool contains(const std::string& text) const {
        // Searches the copy that lines() returns once it has released the lock. Holding mutex_
        // here as well would lock a non-recursive mutex twice.
        auto all = lines();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    size_t count(const std::string& text) const {
        auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), text));
    }
    bool containsAt(LogLevel level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), std::make_pair(level, text)) != lines_.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

// An SDK context of its own for one test: a fresh queue and group, 10-second flows.
inline std::shared_ptr<SDKContext> makeContext(const std::shared_ptr<LogRecorder>& log,
                                               SDKContext::Flavour flavour = SDKContext::Flavour::core) {
    auto context = std::make_shared<SDKContext>();
    context->moduleName = flavour == SDKContext::Flavour::core ? "FerrowaveNetworkSDK" : "IKEv2NetworkSDK";
    context->flavour = flavour;
    // The callback owns a share of the recorder, so lines may still arrive after the test drops
    // its own pointer.
    context->write = [log](LogLevel level, const std::string& text) { log->write(level, text); };
    auto queue = platform::DispatchQueue::makeSerial("test.VPNOperationQueue");
    platform::DispatchGroup group;
    // Made once and captured, so callers get this queue instead of a new one per call.
    context->operationQueue = [queue] { return queue; };
    context->operationGroup = [group] { return group; };
    context->connectionTimeout = [] { return 10.0; };
    return context;
}

} // namespace tunnelkit::test
