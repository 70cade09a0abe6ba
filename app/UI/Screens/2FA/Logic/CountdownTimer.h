#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchWorkItem.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The wait before another SMS code may be asked for: a one-second tick on the shared
// clock that shows the whole seconds left (the fraction cut off) until the end date.
class CountdownTimer {
public:
    // textTemplate takes one integer, the seconds left.
    explicit CountdownTimer(std::string textTemplate);
    ~CountdownTimer();
    CountdownTimer(const CountdownTimer&) = delete;
    CountdownTimer& operator=(const CountdownTimer&) = delete;

    // Starts or restarts: the text shows the template with seconds, a running tick stops.
    void start(int seconds, std::function<void()> onFinish);
    // One tick: the seconds left while the end lies ahead, else the timer stops and
    // onFinish runs (and stays stored).
    void onTimer();
    bool isRunning() const { return static_cast<bool>(timer_); }

    // Called with each new text.
    std::function<void(const std::string&)> onText;
    const std::string textTemplate;
    std::optional<platform::WallTime> endDate;
    std::string text;

private:
    void schedule();
    void invalidate();
    void show(long long seconds);

    platform::WorkItemPtr timer_;
    std::function<void()> onFinish_;
};

} // namespace velmora
