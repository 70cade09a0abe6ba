#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// A serial queue with one worker thread, started on the first block. Blocks queued
// before the last reference goes still run; the worker then ends.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

protected:
    void enqueue(std::function<void()> task) override;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool closing = false;
        std::weak_ptr<DispatchQueue> owner;
    };
    static void workerLoop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread worker_;
    std::once_flag started_;
};

} // namespace platform
