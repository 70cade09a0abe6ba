#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <chrono>
#include <memory>

namespace platform {

// Counts work in flight. Copies share one count (a handle, like a retained group).
class DispatchGroup {
public:
    DispatchGroup();

    void enter();
    void leave();
    // Waits (real time) until the count is zero; false on time-out.
    bool wait(std::chrono::milliseconds timeout);
    void wait();
    // Runs the block on the queue once the count is zero (at once when it already is).
    void notify(const QueuePtr& queue, std::function<void()> block);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
