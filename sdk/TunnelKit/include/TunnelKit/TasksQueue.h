#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tunnelkit {

// Parks work that cannot run yet and runs it, in order, when told. A task gets a
// completion action that it must call when done (every task of the tunnel manager calls
// it before it returns).
class TasksQueue {
public:
    using Completion = std::function<void()>;
    using Action = std::function<void(Completion)>;

    class Task {
    public:
        explicit Task(Action action) : task(std::move(action)) {}
        std::mutex lock;
        bool inProgress = false;
        bool isComplete = false;
        Action task;
    };

    void add(Action action);
    // Starts each parked task once, oldest first. A task that returns without having
    // completed stops the run; it stays at the head, and its late completion removes
    // only that task.
    void runTasks();
    size_t count() const;

private:
    void removeTask(const std::shared_ptr<Task>& task);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Task>> tasks_;
    std::atomic<size_t> size_{0};
    std::atomic<std::thread::id> runner_{};
};

} // namespace tunnelkit
