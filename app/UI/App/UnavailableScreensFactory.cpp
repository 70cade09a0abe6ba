/*
 * Supplies coordinators whose screen requests are logged and mostly end in one small notice
 * window, plus working windows for the two-factor alert and forced settings changes. The
 * coordinators hold their window through a QPointer, which turns null when the closed window
 * deletes itself, so a later request can tell an open window from a gone one. Notice windows come
 * from a static method and belong to no factory, while the alert and settings windows are tracked
 * so that the factory can list them and dispose of them.
 */
#include "UI/App/UnavailableScreensFactory.h"

#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"
#include "Core/Logger/LineLogger.h"
#include "UI/Screens/Dialogs/DialogViewController.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangesViewController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

namespace {
void logUnavailable(const std::string& what) {
    LineLogger::shared()->info("[AppCoordinator] " + what + " is not available yet");
}

// All three entry points share one window: an open one is brought forward, and a new one is made
// only after the last was destroyed.
class UnavailableOnboarding final : public OnboardingCoordinatorProtocol {
public:
    void showWindow(const std::any&) override { show(); }
    void showStartScreen() override { show(); }
    void continueAfterSignIn() override { show(); }

private:
    void show() {
        logUnavailable("Onboarding");
        if (!window_) {
            window_ = UnavailableScreensFactory::showUnavailableWindow();
        } else {
            UnavailableScreensFactory::bringToFront(window_);
        }
    }
    QPointer<BasicWindow> window_;
};

class UnavailablePreferences final : public PreferencesCoordinator {
public:
    explicit UnavailablePreferences(std::weak_ptr<PreferencesCoordinatorDelegate> delegate)
        : delegate_(std::move(delegate)) {}
    void start() override {
        logUnavailable("Preferences");
        // The callback captures a copy of the weak delegate and not this, so it stays valid if the
        // window outlives the coordinator, and does nothing once the delegate is gone.
        auto delegate = delegate_;
        window_ = UnavailableScreensFactory::showUnavailableWindow([delegate] {
            if (auto strong = delegate.lock()) {
                strong->preferencesCoordinatorDidFinish();
            }
        });
    }
    // Only brings forward the window that start() made; before start(), or after the window is
    // gone, it does nothing.
    void showWindow(const std::any&) override {
        if (window_) {
            UnavailableScreensFactory::bringToFront(window_);
        }
    }

private:
    std::weak_ptr<PreferencesCoordinatorDelegate> delegate_;
    QPointer<BasicWindow> window_;
};

// The handlers passed in are dropped without being called, so no two-factor step advances from
// here. Only showDisableConfirmation answers its caller.
class UnavailableTwoFactor final : public TwoFactorCoordinatorProtocol {
public:
    void showVerifyCode(const TwoFactorAuthMethodData&, const std::optional<TwoFactorAuthMethodData>&,
                        std::shared_ptr<Auth2FAFlowCodeHandler>) override { show(); }
    void showRecoveryCodeEntry(const TwoFactorAuthMethodData&, std::shared_ptr<Auth2FAFlowCodeHandler>) override { show(); }
    void popToLastNonTwoFactorScreen() override {}
    void showChooseMethod(bool, std::shared_ptr<Setup2FAChooseMethodHandler>) override { show(); }
    void showPhoneNumber(std::shared_ptr<Setup2FAPhoneNumberHandler>) override { show(); }
    void showVerifySMSSetup(const std::string&, std::shared_ptr<Setup2FASMSCodeHandler>) override { show(); }
    void showSuggestTOTPApp(std::shared_ptr<Setup2FASuggestTOTPAppHandler>) override { show(); }
    void showQRCode(const TwoFactorActivationKey&, std::function<void()>) override { show(); }
    void showVerifyTOTPSetup(const TwoFactorActivationKey&, std::shared_ptr<Setup2FATOTPCodeHandler>) override { show(); }
    void showRecoveryCodes(const TwoFactorAuthMethod&, const TwoFactorRecoveryCodesList&,
                           std::shared_ptr<Setup2FARecoveryCodesHandler>) override { show(); }
    void showDisableConfirmation(const TwoFactorAuthMethod&, bool, std::function<void()>,
                                 std::function<void()> decline) override {
        show();
        // Declines at once, without waiting for the window: the confirm callback is left unnamed
        // and unused, so nothing gets disabled.
        if (decline) decline();
    }
    void closeWindow() override {
        if (window_) window_->close();
    }
    void closeWindowAndSignOut() override { closeWindow(); }

private:
    void show() {
        logUnavailable("Two-factor screen");
        if (!window_) {
            window_ = UnavailableScreensFactory::showUnavailableWindow();
        }
    }
    QPointer<BasicWindow> window_;
};
} // namespace

UnavailableScreensFactory::UnavailableScreensFactory() = default;

UnavailableScreensFactory::~UnavailableScreensFactory() {
    // Entries of windows already closed and deleted are null and skipped. deleteLater leaves the
    // deletion to the event loop, so a window still handling an event is not destroyed under it.
    for (auto& window : windows_) {
        if (window) window->deleteLater();
    }
}

void UnavailableScreensFactory::bringToFront(QWidget* window) {
    if (!window) return;
    if (auto* screen = QGuiApplication::primaryScreen()) {
        // Centres on the primary screen's area free of panels, whichever screen the window was on.
        // With an area of 1920 by 1040 at the origin, center() is (959, 519), so a 420 by 206
        // window goes to (749, 416).
        auto area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

BasicWindow* UnavailableScreensFactory::showUnavailableWindow(std::function<void()> onClosed) {
    auto* window = new BasicWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BasicWindow> weak(window);
    auto* dialog = new DialogViewController(localizedString("screen_not_available_title"),
                                            localizedString("screen_not_available_message"),
                                            {localizedString("close"), [weak] {
                                                 if (weak) weak->close();
                                             }},
                                            std::nullopt, std::nullopt, QSize(420, 206));
    window->setContentView(dialog);
    if (onClosed) {
        // Hooked to destruction, not to the close itself: WA_DeleteOnClose defers the deletion, so
        // onClosed runs later from the event loop and not inside close().
        QObject::connect(window, &QObject::destroyed, [onClosed] { onClosed(); });
    }
    bringToFront(window);
    return window;
}

// Entries are not removed when a window closes; their pointers just turn null, which is why each
// reader checks them.
void UnavailableScreensFactory::track(BasicWindow* window) {
    windows_.emplace_back(window);
}

std::vector<BasicWindow*> UnavailableScreensFactory::openWindows() const {
    std::vector<BasicWindow*> open;
    for (const auto& window : windows_) {
        // Visibility is checked too, because a closed window stays non-null until its deferred
        // deletion runs.
        if (window && window->isVisible()) open.push_back(window);
    }
    return open;
}

std::shared_ptr<TwoFactorCoordinatorProtocol> UnavailableScreensFactory::makeTwoFactorCoordinator(
    std::weak_ptr<TwoFactorCoordinatorDelegate>) {
    return std::make_shared<UnavailableTwoFactor>();
}

std::shared_ptr<OnboardingCoordinatorProtocol> UnavailableScreensFactory::makeOnboardingCoordinator(
    std::weak_ptr<OnboardingCoordinatorDelegate>, std::shared_ptr<TwoFactorCoordinatorProtocol>) {
    return std::make_shared<UnavailableOnboarding>();
}

std::shared_ptr<PreferencesCoordinator> UnavailableScreensFactory::makePreferencesCoordinator(
    std::weak_ptr<PreferencesCoordinatorDelegate> delegate) {
    return std::make_shared<UnavailablePreferences>(std::move(delegate));
}

void UnavailableScreensFactory::setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinatorProtocol> coordinator,
                                                     const TwoFactorAuthMethod&) {
    logUnavailable("Two-factor set-up");
    if (coordinator) {
        // Passes a null handler, which the coordinator made here ignores; a real coordinator
        // plugged in has to accept it.
        coordinator->showChooseMethod(false, nullptr);
    }
}

void UnavailableScreensFactory::presentTwoFactorAlert(const TwoFactorAlert& alert) {
    auto* window = new BasicWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BasicWindow> weak(window);
    // Wraps a button's action so that the alert closes first, and a window opened by the action
    // does not come up beneath it. An empty action makes a button that only closes.
    auto closing = [weak](std::function<void()> action) {
        return [weak, action] {
            if (weak) weak->close();
            if (action) action();
        };
    };
    std::optional<DialogViewController::Action> secondary;
    if (alert.secondaryTitle) {
        secondary = DialogViewController::Action{*alert.secondaryTitle, closing(alert.secondaryAction)};
    }
    window->setContentView(new DialogViewController(alert.title, alert.subtitle,
                                                    {alert.primaryTitle, closing(alert.primaryAction)}, secondary));
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    track(window);
    bringToFront(window);
}

void UnavailableScreensFactory::showForcedSettingsChanges(
    const OrganizationSettingsChange& change, std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) {
    auto* window = new BasicWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Goes through the virtual method, so a subclass that overrides the view changes this window's
    // content as well.
    window->setContentView(makeForcedSettingsChangesViewController(change, std::move(delegate)));
    track(window);
    bringToFront(window);
}

// Returns a view without a parent, which the caller has to take over. The margins leave 312 by 368
// of the fixed 360 by 480, and the trailing stretch keeps the headlines at the top.
QWidget* UnavailableScreensFactory::makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate>) {
    auto* view = new QWidget;
    view->setFixedSize(360, 480);
    auto* headlines = new CenteredHeadlinesView;
    headlines->setHeadlines(localizedString("screen_not_available_title"),
                            {HeadlinesBodyItem(localizedString("screen_not_available_message"))});
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 56, 24, 56);
    layout->addWidget(headlines);
    layout->addStretch(1);
    return view;
}

QWidget* UnavailableScreensFactory::makeForcedSettingsChangesViewController(
    const OrganizationSettingsChange& change, std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) {
    // The namespace qualifier is needed: the bare name would find this method again and recurse
    // without end.
    return velmora::makeForcedSettingsChangesViewController(change, std::move(delegate));
}

} // namespace velmora
