/*
 * Fakes for the popover and the coordinators' windows that write down calls instead of opening
 * anything. A test makes one ScreenLog and passes it to FakePopover and FakeScreens; FakeScreens
 * hands the same log to the onboarding and preferences fakes it makes, so a single list holds the
 * order of calls across them. FakeTwoFactor gets no log, so calls on it leave no trace. The fakes
 * do not call the delegates they receive; the popover's and the forced-settings one are kept for a
 * test to use.
 */
#pragma once

#include "UI/App/Logic/AppScreensFactory.h"
#include "UI/App/Logic/PopoverPresenter.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// Records what the coordinator asks of the windows, in order, as short words.
struct ScreenLog {
    std::vector<std::string> calls;
    void add(std::string call) { calls.push_back(std::move(call)); }
    // Matches a whole entry, not a prefix: "makeOnboardingCoordinator" is not found when the entry
    // is "makeOnboardingCoordinator(no presenter)". It tells neither how often nor when a call
    // came; compare the list itself for that.
    bool has(const std::string& call) const {
        for (const auto& c : calls) {
            if (c == call) return true;
        }
        return false;
    }
};

class FakePopover final : public PopoverPresenter {
public:
    explicit FakePopover(std::shared_ptr<ScreenLog> log) : log_(std::move(log)) {}
    void setContent(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) override {
        // Held weakly, so the fake does not keep the delegate alive; a test has to lock it before
        // use.
        contentDelegate = std::move(delegate);
        log_->add("popover.setContent");
    }
    bool isShown() const override { return shown; }
    void show() override {
        shown = true;
        log_->add("popover.show");
    }
    void close() override {
        // No check for an open popover, so a second close in a row still adds its entry.
        shown = false;
        log_->add("popover.close");
    }
    // A test can set this directly to start from an open popover without adding an entry to the
    // log.
    bool shown = false;
    std::weak_ptr<MainViewActionsHandlerDelegate> contentDelegate;

private:
    std::shared_ptr<ScreenLog> log_;
};

class FakeOnboarding final : public OnboardingCoordinator {
public:
    explicit FakeOnboarding(std::shared_ptr<ScreenLog> log) : log_(std::move(log)) {}
    void showWindow(const std::any&) override { log_->add("onboarding.showWindow"); }
    void showStartScreen() override { log_->add("onboarding.showStartScreen"); }
    void continueAfterSignIn() override { log_->add("onboarding.continueAfterSignIn"); }

private:
    std::shared_ptr<ScreenLog> log_;
};

class FakePreferences final : public PreferencesCoordinator {
public:
    explicit FakePreferences(std::shared_ptr<ScreenLog> log) : log_(std::move(log)) {}
    void start() override { log_->add("preferences.start"); }
    void showWindow(const std::any&) override { log_->add("preferences.showWindow"); }

private:
    std::shared_ptr<ScreenLog> log_;
};

// Handlers and completions are dropped when each call returns, so a flow driven through this fake
// goes no further until the test calls the flow's handler itself.
class FakeTwoFactor final : public TwoFactorCoordinator {
public:
    void showVerifyCode(const TwoFactorAuthMethodData&, const std::optional<TwoFactorAuthMethodData>&,
                        std::shared_ptr<Auth2FAFlowCodeHandler>) override {}
    void showRecoveryCodeEntry(const TwoFactorAuthMethodData&, std::shared_ptr<Auth2FAFlowCodeHandler>) override {}
    void popToLastNonTwoFactorScreen() override {}
    void showChooseMethod(bool, std::shared_ptr<Setup2FAChooseMethodHandler>) override {}
    void showPhoneNumber(std::shared_ptr<Setup2FAPhoneNumberHandler>) override {}
    void showVerifySMSSetup(const std::string&, std::shared_ptr<Setup2FASMSCodeHandler>) override {}
    void showSuggestTOTPApp(std::shared_ptr<Setup2FASuggestTOTPAppHandler>) override {}
    void showQRCode(const TwoFactorActivationKey&, std::function<void()>) override {}
    void showVerifyTOTPSetup(const TwoFactorActivationKey&, std::shared_ptr<Setup2FATOTPCodeHandler>) override {}
    void showRecoveryCodes(const TwoFactorAuthMethod&, const TwoFactorRecoveryCodesList&,
                           std::shared_ptr<Setup2FARecoveryCodesHandler>) override {}
    void showDisableConfirmation(const TwoFactorAuthMethod&, bool, std::function<void()>,
                                 std::function<void()>) override {}
    void closeWindow() override {}
    void closeWindowAndSignOut() override {}
};

class FakeScreens final : public AppScreensFactory {
public:
    explicit FakeScreens(std::shared_ptr<ScreenLog> log) : log_(std::move(log)) {}

    std::shared_ptr<TwoFactorCoordinator> makeTwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate>) override {
        log_->add("makeTwoFactorCoordinator");
        return std::make_shared<FakeTwoFactor>();
    }
    std::shared_ptr<OnboardingCoordinator> makeOnboardingCoordinator(std::weak_ptr<OnboardingCoordinatorDelegate>,
                                                                     std::shared_ptr<TwoFactorCoordinator> presenter) override {
        // A null presenter gets an entry of its own, so the log alone tells whether a two-factor
        // coordinator was handed over.
        log_->add(presenter ? "makeOnboardingCoordinator" : "makeOnboardingCoordinator(no presenter)");
        return std::make_shared<FakeOnboarding>(log_);
    }
    std::shared_ptr<PreferencesCoordinator> makePreferencesCoordinator(std::weak_ptr<PreferencesCoordinatorDelegate>) override {
        log_->add("makePreferencesCoordinator");
        return std::make_shared<FakePreferences>(log_);
    }
    void setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinator>, const TwoFactorAuthMethod& method) override {
        // The raw value is part of the entry: a method whose raw value is "x" logs
        // "setupTwoFactorMethod x", and has() needs that whole string.
        log_->add("setupTwoFactorMethod " + method.rawValue());
    }
    void presentTwoFactorAlert(const TwoFactorAlert& alert) override {
        // The log entry carries no details, so the alert is kept beside it: the second alert here
        // belongs to the second "presentTwoFactorAlert".
        alerts.push_back(alert);
        log_->add("presentTwoFactorAlert");
    }
    void showForcedSettingsChanges(const OrganizationSettingsChange& change,
                                   std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) override {
        forcedChanges.push_back(change);
        // Only the latest delegate stays, while forcedChanges keeps each change: after two calls
        // there are two changes and the second delegate.
        forcedDelegate = std::move(delegate);
        log_->add("showForcedSettingsChanges");
    }

    std::vector<TwoFactorAlert> alerts;
    std::vector<OrganizationSettingsChange> forcedChanges;
    std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> forcedDelegate;

private:
    std::shared_ptr<ScreenLog> log_;
};

} // namespace velmora::testing
