#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

// When an error bubble appears and goes. States: detached, shown, dismissing (fading out
// for fadeDuration, then detached). A show that arrives while the bubble fades out is
// retried every retryDelay until the fade is over; a fade that completes after a newer
// show never takes the new bubble away. Timing runs on the main queue over the shared
// clock, so tests drive it with a virtual clock.
class TooltipPresenter {
public:
    enum class State { detached, shown, dismissing };

    static constexpr double fadeDuration = 0.2;
    static constexpr double retryDelay = 0.2;

    // What the view does when told: attach (done by the closure given to show), fade out,
    // and detach at the end of the fade.
    struct Host {
        virtual ~Host() = default;
        virtual void fadeOut() = 0;
        virtual void detach() = 0;
    };

    explicit TooltipPresenter(Host& host);
    TooltipPresenter(const TooltipPresenter&) = delete;
    TooltipPresenter& operator=(const TooltipPresenter&) = delete;

    // attach puts the bubble in place with its message and fades it in.
    void show(std::function<void()> attach);
    void dismiss();

    State state() const { return state_; }
    bool dismissIsInProgress() const { return state_ == State::dismissing; }

private:
    Host& host_;
    State state_ = State::detached;
    uint64_t generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmora
