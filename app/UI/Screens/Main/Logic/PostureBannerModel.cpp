#include "UI/Screens/Main/Logic/PostureBannerModel.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/Logic/TextTemplate.h"
#include "VPN/VPNDriverProtocol.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/MainThreadObserver.h"

#include <chrono>

namespace velmora {

namespace {

bool isBlock(const std::optional<DSPComplianceStatus>& status) {
    return !status || status->status == std::optional<std::string>("block");
}

} // namespace

std::shared_ptr<PostureBannerModel> PostureBannerModel::make(Dependencies dependencies) {
    std::shared_ptr<PostureBannerModel> model(new PostureBannerModel(std::move(dependencies)));
    model->observe();
    return model;
}

void PostureBannerModel::observe() {
    std::weak_ptr<PostureBannerModel> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto on = [&](const char* name, std::function<void(PostureBannerModel&)> handler) {
        observers_.push_back(platform::addMainThreadObserver(center, name, [weak, handler](const platform::Notification&) {
            if (auto self = weak.lock()) handler(*self);
        }));
    };
    on(NotificationName::didBecameCompliantKey, [](PostureBannerModel& self) {
        if (self.isCompliant()) return;
        self.deps_.logger->info("[UI][DSPCompliance] Regular DSP evaluation was compliant. Finishing auth...");
        self.set(State::of(State::Case::compliant));
        self.finishAuth();
    });
    on(NotificationName::dspDeviceConfirmedKey, [](PostureBannerModel& self) {
        if (self.isCompliant()) return;
        self.deps_.logger->info("[UI][DSPCompliance] Device was confirmed. Will re-evaluate compliance status...");
        self.recheck();
    });
    on(NotificationName::didLogoutNotificationKey, [](PostureBannerModel& self) { self.isFirstAppearance_ = true; });
    on(NotificationName::didDisableDSPKey, [](PostureBannerModel& self) {
        if (self.isCompliant()) return;
        self.deps_.logger->info("[UI][DSPCompliance] DSP has been disabled. Finishing auth...");
        self.set(State::of(State::Case::compliant));
        self.finishAuth();
    });
}

PostureBannerModel::ViewState PostureBannerModel::viewState(const State& state) {
    ViewState view;
    view.buttonTitle = localizedString("dsp_check_screen_action_title");
    const bool loadingLook = state.kind == State::Case::checking || state.kind == State::Case::compliant;
    view.image = loadingLook ? "DspCheckLoadingImage" : "DspCheckNonCompliantImage";
    view.title = localizedString(loadingLook ? "dsp_check_screen_loading_title" : "dsp_check_screen_title");
    view.subtitle = localizedString(loadingLook ? "dsp_check_screen_loading_subtitle" : "dsp_check_screen_subtitle");
    switch (state.kind) {
    case State::Case::checking: view.spinnerShown = true; break;
    case State::Case::rechecking:
        view.buttonShown = true;
        view.buttonActive = true;
        view.buttonSpinning = true;
        break;
    case State::Case::notCompliant:
        view.buttonShown = true;
        view.buttonActive = true;
        view.buttonEnabled = true;
        break;
    case State::Case::compliant: view.buttonShown = true; break;
    case State::Case::cooldown:
        view.buttonShown = true;
        view.subtitle = formatTemplate(localizedString("dsp_check_screen_cooldown_subtitle_template"),
                                       {std::to_string(state.timeLeft)});
        break;
    }
    return view;
}

void PostureBannerModel::didBecomeVisible() {
    if (!isFirstAppearance_) return;
    isFirstAppearance_ = false;
    firstCheck();
}

void PostureBannerModel::checkAgain() { recheck(); }

void PostureBannerModel::firstCheck() {
    set(State::of(State::Case::checking));
    std::weak_ptr<PostureBannerModel> weak = weak_from_this();
    deps_.dspComplianceChecker->checkComplianceStatus()
        .done([weak](const std::optional<DSPComplianceStatus>& status) {
            auto self = weak.lock();
            if (!self) return;
            if (isBlock(status)) {
                self->set(State::of(State::Case::notCompliant));
            } else {
                self->set(State::of(State::Case::compliant));
                self->finishAuth();
            }
        })
        .catchError([weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            self->deps_.logger->debug("[UI][DSPCompliance] Compliance check did fail with error: " +
                                      failureDescription(error));
            self->set(State::of(State::Case::notCompliant));
        });
}

void PostureBannerModel::recheck() {
    set(State::of(State::Case::rechecking));
    std::weak_ptr<PostureBannerModel> weak = weak_from_this();
    deps_.dspComplianceChecker->recheckComplianceStatus()
        .done([weak](const std::optional<DSPComplianceStatus>& status) {
            auto self = weak.lock();
            if (!self) return;
            if (isBlock(status)) {
                self->lastCheckDate_ = platform::Clock::shared()->now();
                self->startCooldown();
            } else {
                self->set(State::of(State::Case::compliant));
                self->finishAuth();
            }
        })
        .catchError([weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            self->deps_.logger->debug("[UI][DSPCompliance] Compliance re-check did fail with error: " +
                                      failureDescription(error));
            self->lastCheckDate_ = platform::Clock::shared()->now();
            self->startCooldown();
        });
}

void PostureBannerModel::startCooldown() {
    ++timerGeneration_;
    if (!lastCheckDate_) {
        set(State::of(State::Case::notCompliant));
        return;
    }
    // The first value comes at once, then one a second.
    tick(timerGeneration_, *lastCheckDate_);
}

void PostureBannerModel::tick(uint64_t generation, platform::WallTime lastCheck) {
    if (generation != timerGeneration_) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::shared()->now() - lastCheck);
    int timeLeft = cooldownSeconds - static_cast<int>(elapsed.count());
    if (timeLeft > 0) {
        set(State::cooldown(timeLeft));
        std::weak_ptr<PostureBannerModel> weak = weak_from_this();
        platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [weak, generation, lastCheck] {
            if (auto self = weak.lock()) self->tick(generation, lastCheck);
        });
        return;
    }
    lastCheckDate_.reset();
    startCooldown();
}

void PostureBannerModel::finishAuth() {
    std::weak_ptr<PostureBannerModel> weak = weak_from_this();
    deps_.loadUserServicesCredentials()
        .done([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->deps_.appSettings->setHasCheckedDSPCompliance(true);
            if (self->onDidFinish) self->onDidFinish();
        })
        .catchError([weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            self->deps_.logger->debug("[UI][DSPCompliance] Login finalization did fail with error: " +
                                      failureDescription(error));
            // Staying "compliant" would leave a disabled button and no way forward: the
            // member gets the check-again button, which retries.
            self->set(State::of(State::Case::notCompliant));
        });
}

} // namespace velmora
