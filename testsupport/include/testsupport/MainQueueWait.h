#pragma once

#include "platform/concurrency/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace testsupport {

// Runs main-queue blocks until the predicate holds (true) or the limit passes (false).
// RunLoop::runUntil wakes only when a block is queued, which is all a program needs; a
// test's predicate often watches state that other threads change without queueing
// anything (a server's request count, a flag set on an engine thread), so this one also
// looks again every few milliseconds.
inline bool runMainQueueUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (platform::RunLoop::runUntil(predicate, std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(5)))) {
            return true;
        }
        if (left.count() <= 0) return false;
    }
}

} // namespace testsupport
