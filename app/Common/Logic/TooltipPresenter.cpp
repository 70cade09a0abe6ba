#include "Common/Logic/TooltipPresenter.h"

#include "platform/concurrency/DispatchQueue.h"

#include <chrono>

namespace velmora {

namespace {
platform::Duration seconds(double value) {
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(value));
}
} // namespace

TooltipPresenter::TooltipPresenter(Host& host) : host_(host) {}

void TooltipPresenter::show(std::function<void()> attach) {
    if (state_ == State::dismissing) {
        std::weak_ptr<int> alive = alive_;
        platform::DispatchQueue::main()->asyncAfter(seconds(retryDelay), [this, alive, attach = std::move(attach)]() mutable {
            if (alive.lock()) {
                show(std::move(attach));
            }
        });
        return;
    }
    ++generation_;
    state_ = State::shown;
    if (attach) {
        attach();
    }
}

void TooltipPresenter::dismiss() {
    if (state_ == State::detached) {
        return;
    }
    state_ = State::dismissing;
    uint64_t generation = ++generation_;
    host_.fadeOut();
    std::weak_ptr<int> alive = alive_;
    platform::DispatchQueue::main()->asyncAfter(seconds(fadeDuration), [this, alive, generation] {
        if (!alive.lock() || generation != generation_) {
            return;
        }
        host_.detach();
        state_ = State::detached;
    });
}

} // namespace velmora
