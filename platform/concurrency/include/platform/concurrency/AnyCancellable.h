#pragma once

#include <functional>
#include <mutex>

namespace platform {

class CancellableSet;

// Ends a subscription: cancel() runs the cancel action once; the destructor cancels too, so
// a subscription lives exactly as long as its AnyCancellable. Movable, not copyable.
class AnyCancellable {
public:
    AnyCancellable() = default;
    explicit AnyCancellable(std::function<void()> cancelAction);
    ~AnyCancellable();
    AnyCancellable(AnyCancellable&& other) noexcept;
    // Cancels what this one held before taking over the other's subscription.
    AnyCancellable& operator=(AnyCancellable&& other) noexcept;
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;

    // Safe to call from any thread, and more than once.
    void cancel();
    bool isCancelled() const;
    // Hands the subscription to the set, which keeps it until the set is cleared or destroyed.
    void store(CancellableSet& set) &&;

private:
    std::function<void()> take();

    mutable std::mutex mutex_;
    std::function<void()> cancel_;
};

} // namespace platform
