#pragma once

#include "platform/concurrency/DispatchQueue.h"

namespace platform {

// A concurrent queue: its blocks run on the process-wide worker pool, in any order.
class ConcurrentQueue final : public DispatchQueue {
public:
    explicit ConcurrentQueue(std::string label) : DispatchQueue(std::move(label), Kind::concurrent) {}

protected:
    void enqueue(std::function<void()> task) override;
};

} // namespace platform
