#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The threads behind every concurrent queue. Created on first use, never torn down
// before the process ends (blocks may still be queued by static destructors).
class WorkerPool {
public:
    static WorkerPool& shared();
    void submit(std::function<void()> task);

private:
    WorkerPool();
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    size_t maxThreads_ = 0;
};

} // namespace platform
