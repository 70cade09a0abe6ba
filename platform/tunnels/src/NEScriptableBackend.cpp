/*
 * Plays scripted status changes in place of a real tunnel. A scenario holds the scripts, an
 * optional refusal and the counts, and shares them with the backends its factory makes; a start or
 * stop copies its script and plays it step by step on the scenario's serial queue. The scenario
 * and each backend have a mutex of their own, and the sink is called with neither held by this
 * code.
 */
#include "platform/tunnels/NEScriptableBackend.h"

#include "platform/tunnels/NEVPNError.h"

using namespace std::chrono_literals;

namespace platform {

// Unless scripted otherwise, a start reports connected after 1 s and a stop reports disconnected
// after 500 ms.
std::shared_ptr<NEScriptableBackend::Scenario> NEScriptableBackend::Scenario::make() {
    auto scenario = std::make_shared<Scenario>();
    scenario->startScript_ = {{NEVPNStatus::connected, 1s, std::nullopt}};
    scenario->stopScript_ = {{NEVPNStatus::disconnected, 500ms, std::nullopt}};
    scenario->queue_ = DispatchQueue::makeSerial("NEScriptableBackend");
    return scenario;
}

void NEScriptableBackend::Scenario::setStartScript(std::vector<Step> steps) {
    std::lock_guard lock(mutex_);
    startScript_ = std::move(steps);
}
void NEScriptableBackend::Scenario::setStopScript(std::vector<Step> steps) {
    std::lock_guard lock(mutex_);
    stopScript_ = std::move(steps);
}
void NEScriptableBackend::Scenario::setRefusal(std::optional<ErrorObject> error) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error);
}
int NEScriptableBackend::Scenario::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}
int NEScriptableBackend::Scenario::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}
std::optional<NEVPNProfile> NEScriptableBackend::Scenario::lastStartedProfile() const {
    std::lock_guard lock(mutex_);
    return lastProfile_;
}

// Speaks through the backend started last and does nothing once that one is gone. The lock is
// released first, as the sink may ask the scenario something.
void NEScriptableBackend::Scenario::report(NEVPNStatus status, std::optional<ErrorObject> error) {
    std::shared_ptr<NEScriptableBackend> running;
    {
        std::lock_guard lock(mutex_);
        running = running_.lock();
    }
    if (running) running->emit(status, std::move(error));
}

NEVPNPreferences::BackendFactory NEScriptableBackend::Scenario::factory() {
    auto self = shared_from_this();
    return [self](const NEVPNProfile&) { return std::make_shared<NEScriptableBackend>(self); };
}

NEScriptableBackend::NEScriptableBackend(std::shared_ptr<Scenario> scenario) : scenario_(std::move(scenario)) {}

// The refusal's code is cast to NEVPNError unchecked against the enum, so a scenario sets one of
// its values.
void NEScriptableBackend::check(const NEVPNProfile&) {
    std::lock_guard lock(scenario_->mutex_);
    if (scenario_->refusal_) {
        throw NEVPNException(static_cast<NEVPNError>(scenario_->refusal_->code), scenario_->refusal_->localizedDescription);
    }
}

void NEScriptableBackend::start(const NEVPNProfile& profile, StatusSink sink) {
    std::vector<Step> steps;
    {
        std::lock_guard lock(scenario_->mutex_);
        scenario_->lastProfile_ = profile.deepCopy();
        // Held weakly: the backend owns the scenario, and a strong pointer back would keep both
        // alive for good.
        scenario_->running_ = weak_from_this();
        steps = scenario_->startScript_;
    }
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    play(std::move(steps), 0);
    // Counted once the script's first step is scheduled, so a test that sees the count can
    // move the clock past it.
    std::lock_guard lock(scenario_->mutex_);
    ++scenario_->starts_;
}

void NEScriptableBackend::stop() {
    std::vector<Step> steps;
    {
        std::lock_guard lock(scenario_->mutex_);
        steps = scenario_->stopScript_;
    }
    play(std::move(steps), 0);
    std::lock_guard lock(scenario_->mutex_);
    ++scenario_->stops_;
}

// Schedules one step; its block emits the status and then schedules the next, so each delay counts
// from the step before it. Steps of 1 s and 2 s fire at about 1 s and 3 s.
void NEScriptableBackend::play(std::vector<Step> steps, size_t index) {
    std::lock_guard lock(mutex_);
    if (index == 0) {
        ++run_;  // a new script replaces what is still pending of the previous one
        if (pending_) pending_->cancel();
        pending_.reset();
    }
    // Reached after the last step, and at once for an empty script, which still cancels what was
    // pending.
    if (index >= steps.size()) return;
    const auto step = steps[index];
    const auto run = run_;
    std::weak_ptr<NEScriptableBackend> weak = weak_from_this();
    pending_ = scenario_->queue_->asyncAfter(step.delay, [weak, steps = std::move(steps), index, run] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard inner(self->mutex_);
            // A cancel can come too late for a block that is already starting. If start was run 1
            // and stop made it run 2, a start step that gets here ends without a word.
            if (run != self->run_) return;
        }
        const auto& current = steps[index];
        self->emit(current.status, current.error);
        self->play(steps, index + 1);
    });
}

void NEScriptableBackend::emit(NEVPNStatus status, std::optional<ErrorObject> error) {
    // Copied so that the call runs unlocked: the sink may call start or stop, which take this
    // mutex.
    StatusSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) sink(status, std::move(error));
}

} // namespace platform
