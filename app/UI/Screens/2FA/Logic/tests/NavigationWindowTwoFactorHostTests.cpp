/*
 * Runs a two-factor coordinator against an onboarding window to show that both share one history.
 * The factory given to the coordinator wraps the window that is already open in a host, so the
 * two-factor screens land on top of the sign-in screen. A recording presenter keeps what the
 * window asks of it, and a counting delegate keeps how often the flow was reported finished.
 */
#include "UI/Screens/2FA/Logic/NavigationWindowTwoFactorHost.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindowPresenter.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class RecordingPresenter : public NavigationWindowPresenter {
public:
    // Refreshes are kept in order, so back() is the state the window asked for last.
    void refresh(const NavigationWindowRefresh& refresh) override { refreshes.push_back(refresh); }
    void closeWindow() override { ++closes; }
    void showWindow() override { ++shows; }
    std::vector<NavigationWindowRefresh> refreshes;
    int closes = 0;
    int shows = 0;
};

class CountingDelegate : public TwoFactorCoordinatorDelegate {
public:
    void twoFactorCoordinatorDidFinish() override { ++finished; }
    int finished = 0;
};

// Answers nothing: the test needs a handler to pass along, but no code is ever verified.
struct Code : Auth2FAFlowCodeHandler {
    void verifyCode(const std::string&, const TwoFactorAuthMethodData&, TwoFactorErrorCallback) override {}
    void resendCode(const std::string&, TwoFactorSuccessCallback, TwoFactorErrorCallback) override {}
    void useAlternateMethod(const TwoFactorAuthMethodData&) override {}
    void useRecoveryCode(const std::string&) override {}
};

// During sign-in the coordinator borrows the onboarding's window: its screens join that
// window's history and an expired token leads back to the sign-in screen.
TEST(NavigationWindowTwoFactorHost, SignInScreensJoinTheOnboardingWindow) {
    auto presenter = std::make_shared<RecordingPresenter>();
    auto window = NavigationWindow::make(presenter);
    window->navigate(NavigationScreen::of(NavigationScreen::Case::accountLogin), false);
    auto delegate = std::make_shared<CountingDelegate>();
    // Captured by reference, so flipping it later changes the session's answer for the same
    // coordinator.
    bool storedUser = false;
    auto coordinator = std::make_shared<TwoFactorCoordinator>(
        delegate, TwoFactorCoordinator::Session{[&] { return storedUser; }, {}}, std::function<void()>{},
        [](TwoFactorCoordinator& owner) -> std::shared_ptr<TwoFactorNavigationWindow> {
            auto existing = NavigationWindow::existing();
            return existing ? std::make_shared<NavigationWindowTwoFactorHost>(existing, owner) : nullptr;
        });
    auto handler = std::make_shared<Code>();
    TwoFactorAuthMethodData totp{TwoFactorAuthMethod(TwoFactorAuthMethod::Method::totp, true, std::nullopt), "t"};
    coordinator->showVerifyCode(totp, std::nullopt, handler);
    coordinator->showRecoveryCodeEntry(totp, handler);

    ASSERT_TRUE(window->currentScreen());
    EXPECT_EQ(window->currentScreen()->screen.kind, NavigationScreen::Case::enterRecoveryCode);
    auto* controller = dynamic_cast<TwoFactorNavigationController*>(window->currentScreen()->controller.get());
    ASSERT_TRUE(controller);
    EXPECT_TRUE(std::holds_alternative<twofactorscreen::EnterRecoveryCode>(controller->screen));
    // The login sits at index 0 and the code screen at index 1, while the recovery entry is
    // current.
    ASSERT_EQ(window->backStack().size(), 2u);
    EXPECT_EQ(window->backStack()[1].screen.kind, NavigationScreen::Case::verifyCode);
    EXPECT_FALSE(presenter->refreshes.back().keepsAboveOthers);

    // One call removes both two-factor screens, because popping goes on until it reaches the
    // login.
    coordinator->popToLastNonTwoFactorScreen();
    EXPECT_EQ(window->currentScreen()->screen.kind, NavigationScreen::Case::accountLogin);
    EXPECT_TRUE(window->backStack().empty());

    storedUser = true;
    // A null handler will do, since only the resulting refresh is looked at.
    coordinator->showPhoneNumber(nullptr);
    EXPECT_TRUE(presenter->refreshes.back().keepsAboveOthers);
    coordinator->closeWindow();
    EXPECT_EQ(presenter->closes, 1);
    // The single closeWindow() makes two finish calls, so a delegate must accept being told twice.
    EXPECT_EQ(delegate->finished, 2);
}

} // namespace
} // namespace velmora
