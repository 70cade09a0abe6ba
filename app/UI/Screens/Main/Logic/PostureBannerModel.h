#pragma once

#include "Core/AppSettingsStorable.h"
#include "Core/Logger/LineLogger.h"
#include "Models/DSPComplianceStatus.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/Promise.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The device-posture check as the popover asks for it.
class ComplianceChecking {
public:
    using StatusPromise = platform::Promise<std::optional<DSPComplianceStatus>>;
    virtual ~ComplianceChecking() = default;
    virtual StatusPromise checkComplianceStatus() = 0;
    virtual StatusPromise recheckComplianceStatus() = 0;
};

// The device-posture banner: a first check when it is first shown, a re-check on the
// button or a device confirmation, a one-minute cool-down after a failed re-check, and,
// once compliant, the end of the sign-in (credentials loaded, the check recorded, the
// screen called back). Results and timer ticks arrive on the main queue.
class PostureBannerModel : public std::enable_shared_from_this<PostureBannerModel> {
public:
    struct State {
        enum class Case { cooldown, checking, rechecking, notCompliant, compliant };
        Case kind = Case::notCompliant;
        int timeLeft = 0;  // cooldown: whole seconds left

        static State cooldown(int timeLeft) { return State{Case::cooldown, timeLeft}; }
        static State of(Case kind) { return State{kind, 0}; }
        friend bool operator==(const State&, const State&) = default;
    };

    // What the banner draws for a state.
    struct ViewState {
        std::string image;
        bool spinnerShown = false;
        std::string title;
        std::string subtitle;
        bool buttonShown = false;
        bool buttonActive = false;
        bool buttonEnabled = false;
        bool buttonSpinning = false;
        std::string buttonTitle;
        friend bool operator==(const ViewState&, const ViewState&) = default;
    };

    struct Dependencies {
        std::shared_ptr<ComplianceChecking> dspComplianceChecker;
        // Loads and stores the VPN service credentials.
        std::function<platform::Promise<void>()> loadUserServicesCredentials;
        std::shared_ptr<AppSettingsStorable> appSettings;
        std::shared_ptr<LineLogger> logger = LineLogger::shared();
    };

    static constexpr int cooldownSeconds = 60;

    static std::shared_ptr<PostureBannerModel> make(Dependencies dependencies);

    const platform::CurrentValueSubject<State>& state() const { return state_; }
    static ViewState viewState(const State& state);

    std::function<void()> onDidFinish;

    // The banner became visible: the first showing (after creation or a log-out) checks.
    void didBecomeVisible();
    void checkAgain();

private:
    explicit PostureBannerModel(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    void observe();
    void firstCheck();
    void recheck();
    void startCooldown();
    void tick(uint64_t generation, platform::WallTime lastCheck);
    void finishAuth();
    void set(State state) { state_.send(state); }
    bool isCompliant() const { return state_.value().kind == State::Case::compliant; }

    Dependencies deps_;
    platform::CurrentValueSubject<State> state_{State::of(State::Case::notCompliant)};
    std::optional<platform::WallTime> lastCheckDate_;
    bool isFirstAppearance_ = true;
    // Each cool-down run has its own number; ticks of an older run stop.
    uint64_t timerGeneration_ = 0;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
