#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchWorkItem.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchGroup;

// A queue of blocks. Serial queues run one block at a time in order on a thread of
// their own; concurrent queues run blocks on a shared pool; the main queue runs its
// blocks on the main thread when the run loop (ours, or a UI toolkit's) drains it.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { main, serial, concurrent };

    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label);
    static const std::shared_ptr<DispatchQueue>& main();
    static const std::shared_ptr<DispatchQueue>& global();
    // The queue whose block is running on this thread, if any.
    static std::shared_ptr<DispatchQueue> current();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isCurrent() const;

    void async(std::function<void()> block);
    void async(const WorkItemPtr& item);
    void async(DispatchGroup group, std::function<void()> block);
    // Runs the block on the queue and waits for it. Called from the queue itself it runs inline.
    void sync(const std::function<void()>& block);
    template <typename R>
    R syncValue(const std::function<R()>& block) {
        R result{};
        sync([&] { result = block(); });
        return result;
    }
    // Delays count on the shared clock, so a virtual clock drives them in tests.
    WorkItemPtr asyncAfter(Duration delay, std::function<void()> block);
    void asyncAfter(Duration delay, const WorkItemPtr& item);

protected:
    DispatchQueue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}
    virtual void enqueue(std::function<void()> task) = 0;
    // Runs a task with the queue marked as current on the running thread.
    static void runMarked(const std::weak_ptr<DispatchQueue>& queue, const std::function<void()>& task);

private:
    std::string label_;
    Kind kind_;
};

using QueuePtr = std::shared_ptr<DispatchQueue>;

bool isMainThread();

} // namespace platform
