#include "UI/Screens/2FA/Logic/CountdownTimer.h"

#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

#include "platform/concurrency/DispatchQueue.h"

#include <chrono>

namespace velmora {

CountdownTimer::CountdownTimer(std::string textTemplate) : textTemplate(std::move(textTemplate)) {}

CountdownTimer::~CountdownTimer() { invalidate(); }

void CountdownTimer::start(int seconds, std::function<void()> onFinish) {
    endDate = platform::Clock::shared()->now() + std::chrono::seconds(seconds);
    onFinish_ = std::move(onFinish);
    show(seconds);
    invalidate();
    schedule();
}

void CountdownTimer::onTimer() {
    if (endDate) {
        auto left = std::chrono::duration<double>(*endDate - platform::Clock::shared()->now()).count();
        if (left > 0) {
            show(static_cast<long long>(left));
            schedule();
            return;
        }
    }
    invalidate();
    if (onFinish_) {
        auto finish = onFinish_;
        finish();
    }
}

void CountdownTimer::schedule() {
    // The tick holds the timer through its own item: invalidating cancels it, and the
    // destructor invalidates, so a tick never reaches a countdown that is gone. One tick
    // is armed at a time, also when a tick is run by hand.
    invalidate();
    timer_ = platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [this] {
        timer_.reset();
        onTimer();
    });
}

void CountdownTimer::invalidate() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void CountdownTimer::show(long long seconds) {
    text = formatLocalizedTemplate(textTemplate, std::to_string(seconds));
    if (onText) onText(text);
}

} // namespace velmora
