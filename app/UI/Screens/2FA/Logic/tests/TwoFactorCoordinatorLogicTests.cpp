/*
 * Exercises the two-factor coordinator and the verify screen's logic without real windows or
 * widgets. The coordinator tests share a fixture whose factory hands out one recording window; its
 * call list and the common log show what was pushed, closed and reported, and in which order. The
 * verify-screen tests put a recording view and a scripted adapter around the real logic, type
 * codes into it and fire the stored callbacks by hand to play success or failure. The countdown
 * test also replaces real time with a virtual clock.
 */
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
#include "UI/Screens/2FA/Logic/VerifyAuthCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifyCodeScreenLogic.h"
#include "UI/Screens/2FA/Logic/VerifySetupSMSCodeAdapter.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

using Method = TwoFactorAuthMethod::Method;
using Strings = std::vector<std::string>;

// Answers back the way a window does: close() reports to the owner with false, the close button
// with true, and that flag decides whether the close-button callback runs. The owner is a bare
// pointer filled in by the fixture's factory, so it stays null until the first screen is shown.
class RecordingWindow : public TwoFactorNavigationWindow {
public:
    void navigate(const TwoFactorScreen& screen, bool clearing) override {
        screens.push_back(screen);
        // The clearing flag becomes part of the text, so a plain "navigate enableSMS" also proves
        // that the history was not cleared.
        calls.push_back(std::string("navigate ") + twoFactorScreenName(screen) + (clearing ? " clearing" : ""));
    }
    void popToLastNonTwoFactorScreen() override { calls.push_back("pop"); }
    void close() override {
        calls.push_back("close");
        if (owner) owner->navigationWindowDidClose(false);
    }
    void showWindow() override { calls.push_back("show"); }
    // The close button, as the window reports it.
    void pressCloseButton() {
        // Press the button only after a screen has been shown, since that is when the factory sets
        // owner.
        calls.push_back("close");
        owner->navigationWindowDidClose(true);
    }
    std::vector<TwoFactorScreen> screens;
    Strings calls;
    TwoFactorCoordinator* owner = nullptr;
};

class RecordingDelegate : public TwoFactorCoordinatorDelegate {
public:
    // Writes into the fixture's log instead of one of its own, so its order relative to logout and
    // the close-button callback can be checked.
    void twoFactorCoordinatorDidFinish() override { log->push_back("did finish"); }
    Strings* log = nullptr;
};

// One object plays the handler of every step, so a test can pass the same pointer to each show
// call. The bodies are empty because only the hand-over matters here.
struct Handlers : Setup2FAChooseMethodHandler, Setup2FAPhoneNumberHandler, Setup2FASMSCodeHandler,
                  Setup2FASuggestTOTPAppHandler, Setup2FATOTPCodeHandler, Setup2FARecoveryCodesHandler,
                  Auth2FAFlowCodeHandler {
    void chooseTOTPMethod() override {}
    void chooseSMSMethod() override {}
    void sendVerificationCode(const std::string&, TwoFactorErrorCallback) override {}
    void verifySMSCode(const std::string&, TwoFactorErrorCallback) override {}
    void resendSMSCode(const std::string&, TwoFactorSuccessCallback, TwoFactorErrorCallback) override {}
    void fetchActivationKey(TwoFactorSuccessCallback, TwoFactorErrorCallback) override {}
    void verifyTOTPCode(const std::string&, const TwoFactorActivationKey&, TwoFactorErrorCallback) override {}
    void completeSetup() override {}
    void verifyCode(const std::string&, const TwoFactorAuthMethodData&, TwoFactorErrorCallback) override {}
    void resendCode(const std::string&, TwoFactorSuccessCallback, TwoFactorErrorCallback) override {}
    void useAlternateMethod(const TwoFactorAuthMethodData&) override {}
    void useRecoveryCode(const std::string&) override {}
};

class CoordinatorTest : public ::testing::Test {
protected:
    // Declared before the coordinator and so destroyed after it; the coordinator's callbacks
    // capture the fixture and write here.
    Strings log;
    bool storedUser = false;
    int windowsMade = 0;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();
    std::shared_ptr<TwoFactorCoordinator> coordinator;

    void SetUp() override {
        delegate->log = &log;
        coordinator = std::make_shared<TwoFactorCoordinator>(
            delegate,
            TwoFactorCoordinator::Session{[this] { return storedUser; }, [this] { log.push_back("logout"); }},
            [this] { log.push_back("close button callback"); },
            [this](TwoFactorCoordinator& owner) {
                // Runs when the first screen is shown, not when the coordinator is built. The
                // count shows whether later screens reuse that window.
                ++windowsMade;
                window->owner = &owner;
                return window;
            });
    }
    TwoFactorAuthMethodData data(Method method) { return {TwoFactorAuthMethod(method, true, std::nullopt), "tok"}; }
};

// Shows ten screens in a row, then pops and brings the window forward, and compares the whole call
// list at once. After that it opens up single screens to check that the arguments arrived with
// them.
TEST_F(CoordinatorTest, EachPresenterOperationPushesItsScreen) {
    coordinator->showWindow();  // before any screen: nothing
    EXPECT_TRUE(window->calls.empty());

    coordinator->showVerifyCode(data(Method::totp), data(Method::sms), handlers);
    coordinator->showRecoveryCodeEntry(data(Method::recovery), handlers);
    coordinator->showChooseMethod(true, handlers);
    coordinator->showPhoneNumber(handlers);
    coordinator->showVerifySMSSetup("+4412345", handlers);
    coordinator->showSuggestTOTPApp(handlers);
    coordinator->showQRCode(TwoFactorActivationKey(std::string("KEY")), [this] { log.push_back("proceed"); });
    coordinator->showVerifyTOTPSetup(TwoFactorActivationKey(std::string("KEY")), handlers);
    coordinator->showRecoveryCodes(TwoFactorAuthMethod(Method::sms, true, std::nullopt),
                                   TwoFactorRecoveryCodesList(std::vector<TwoFactorRecoveryCode>{}), handlers);
    coordinator->showDisableConfirmation(TwoFactorAuthMethod(Method::totp, true, std::nullopt), false, {}, {});
    coordinator->popToLastNonTwoFactorScreen();
    coordinator->showWindow();

    EXPECT_EQ(windowsMade, 1);
    // Three of the ten entries read "navigate verifyCode", so the names alone cannot tell sign-in,
    // SMS set-up and app set-up apart. The adapters at indices 0, 4 and 7 are inspected below for
    // that.
    EXPECT_EQ(window->calls,
              (Strings{"navigate verifyCode", "navigate enterRecoveryCode", "navigate chooseSetupMethod", "navigate enableSMS",
                       "navigate verifyCode", "navigate suggestTOTPApp", "navigate scanQRCode", "navigate verifyCode",
                       "navigate showRecoveryCodes", "navigate showAlert", "pop", "show"}));

    namespace s = twofactorscreen;
    const auto& screens = window->screens;
    // std::get throws if the screen is of another kind, which fails the test; the cast then tells
    // which adapter the coordinator chose.
    auto* signIn = dynamic_cast<VerifyAuthCodeAdapter*>(std::get<s::VerifyCode>(screens[0]).adapter.get());
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->flowMethod, data(Method::totp));
    EXPECT_EQ(signIn->alternateFlowMethod, data(Method::sms));
    EXPECT_EQ(signIn->handler.lock(), handlers);
    EXPECT_EQ(std::get<s::EnterRecoveryCode>(screens[1]).authMethodData, data(Method::recovery));
    auto* smsSetup = dynamic_cast<VerifySetupSMSCodeAdapter*>(std::get<s::VerifyCode>(screens[4]).adapter.get());
    ASSERT_TRUE(smsSetup);
    EXPECT_EQ(smsSetup->phoneNumber, "+4412345");
    EXPECT_EQ(std::get<s::ScanQRCode>(screens[6]).activationKey.token, "KEY");
    // Running the stored closure proves that it reached the screen. The log was empty until now,
    // as nothing has closed or signed out.
    std::get<s::ScanQRCode>(screens[6]).onProceed();
    EXPECT_EQ(log, Strings{"proceed"});
    EXPECT_EQ(std::get<s::VerifyCode>(screens[7]).adapter->flow().method, Method::totp);
    EXPECT_EQ(std::get<s::ShowRecoveryCodes>(screens[8]).method, Method::sms);
}

// The screen and alert builders are static, so their texts can be checked without showing a
// window. Being the last mandatory method replaces all four alert texts: sms normally gets
// "2fa_disable_sms_permission_subtitle", but with last set it gets
// "2fa_disable_last_mandatory_permission_subtitle", and the title and both buttons change
// likewise.
TEST_F(CoordinatorTest, TextsForcedOrLastMandatoryVersusNormal) {
    auto forced = TwoFactorCoordinator::chooseSetupMethodScreen(true, nullptr);
    auto normal = TwoFactorCoordinator::chooseSetupMethodScreen(false, nullptr);
    EXPECT_EQ(forced.title, localizedString("setup_forced_2fa_select_method_title"));
    EXPECT_EQ(forced.subtitle, localizedString("setup_forced_2fa_select_method_subtitle"));
    EXPECT_EQ(normal.title, localizedString("setup_2fa_select_method_title"));
    EXPECT_EQ(normal.subtitle, localizedString("setup_2fa_select_method_subtitle"));

    struct Case {
        Method method;
        bool last;
        const char* title;
        const char* subtitle;  // nullptr: empty
        const char* accept;
        const char* decline;
    };
    const Case cases[]{
        {Method::totp, false, "2fa_disable_permission_title", "2fa_disable_totp_permission_subtitle",
         "2fa_disable_permission_accept_title", "2fa_disable_permission_decline_title"},
        {Method::sms, false, "2fa_disable_permission_title", "2fa_disable_sms_permission_subtitle",
         "2fa_disable_permission_accept_title", "2fa_disable_permission_decline_title"},
        {Method::recovery, false, "2fa_disable_permission_title", nullptr, "2fa_disable_permission_accept_title",
         "2fa_disable_permission_decline_title"},
        {Method::sms, true, "2fa_disable_last_mandatory_permission_title", "2fa_disable_last_mandatory_permission_subtitle",
         "2fa_disable_last_mandatory_permission_accept_title", "2fa_disable_last_mandatory_permission_decline_title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + std::string(c.last ? " last" : ""));
        Strings ran;
        // The closures write to ran by reference and are run within the same turn of the loop.
        // Finding accept before decline shows that the primary button carries the first closure
        // and the secondary button the second.
        auto alert = TwoFactorCoordinator::disableMethodAlert(c.method, c.last, [&] { ran.push_back("accept"); },
                                                              [&] { ran.push_back("decline"); });
        EXPECT_EQ(alert.headlines.title, localizedString(c.title));
        EXPECT_EQ(alert.headlines.subtitle, c.subtitle ? localizedString(c.subtitle) : "");
        EXPECT_EQ(alert.primaryAction.title, localizedString(c.accept));
        ASSERT_TRUE(alert.secondaryAction);
        EXPECT_EQ(alert.secondaryAction->title, localizedString(c.decline));
        alert.primaryAction.handler();
        alert.secondaryAction->handler();
        EXPECT_EQ(ran, (Strings{"accept", "decline"}));
    }
}

// Follows who is told about a close, and in what order. A report from the window logs one "did
// finish", and closeWindow() adds another, which makes two. The close button sends only the
// window's report, but with true, so the close-button callback follows the delegate.
TEST_F(CoordinatorTest, DelegateCallsForCloseWindowAndTheCloseButton) {
    coordinator->showPhoneNumber(handlers);
    coordinator->closeWindow();
    EXPECT_EQ(log, (Strings{"did finish", "did finish"}));

    log.clear();
    window->pressCloseButton();
    EXPECT_EQ(log, (Strings{"did finish", "close button callback"}));

    log.clear();
    // Signing out comes last, after both finish calls, so the delegate hears of the end before the
    // session is dropped.
    coordinator->closeWindowAndSignOut();
    EXPECT_EQ(log, (Strings{"did finish", "did finish", "logout"}));

    // The alert's close request closes the whole window.
    log.clear();
    window->calls.clear();
    coordinator->twoFactorAlertDidRequestClose();
    EXPECT_EQ(window->calls, Strings{"close"});
    EXPECT_EQ(log, Strings{"did finish"});

    // Without a delegate only the close-button callback runs.
    delegate.reset();
    log.clear();
    // The fixture held the delegate's owning reference, so its silence here shows that the
    // coordinator does not keep the delegate alive.
    window->pressCloseButton();
    EXPECT_EQ(log, Strings{"close button callback"});
}

TEST_F(CoordinatorTest, FloatsExactlyWhileAMemberIsStoredAndDropsScreensWithoutAWindow) {
    EXPECT_FALSE(coordinator->keepsWindowAboveOthers());
    // The same coordinator changes its answer, so the session is asked on every call and not just
    // at construction.
    storedUser = true;
    EXPECT_TRUE(coordinator->keepsWindowAboveOthers());

    // Everything is left empty and the factory yields no window. Showing and closing must then do
    // nothing, and the missing user check must count as no stored user, since calling an empty
    // std::function would throw.
    TwoFactorCoordinator windowless({}, {}, {}, [](TwoFactorCoordinator&) { return nullptr; });
    windowless.showPhoneNumber(handlers);
    windowless.closeWindow();
    windowless.showWindow();
    EXPECT_FALSE(windowless.window);
    EXPECT_FALSE(windowless.keepsWindowAboveOthers());
}

// The verify screen's widgets as its logic drives them.
class RecordingView : public VerifyCodeView {
public:
    // The logic reads the digits back through this call, so a test has to set cells before it
    // reports a change.
    std::string code() const override { return cells; }
    bool isCodeInputEditing() const override { return editing; }
    void setCodeInputEnabled(bool enabled) override { inputEnabled = enabled; }
    void setEnableButtonActive(bool active) override { enableActive = active; }
    void setLinkButtonsEnabled(bool enabled) override { linksEnabled = enabled; }
    // Spinners, clearing, focus, tooltips and alerts go into calls, where their order can be
    // compared. Enabled states are plain flags, so changing one never disturbs a check on
    // calls.back().
    void startSpinner(Spinner where) override { calls.push_back(where == Spinner::placeholder ? "spin placeholder" : "spin button"); }
    void stopSpinner(Spinner where) override { calls.push_back(where == Spinner::placeholder ? "stop placeholder" : "stop button"); }
    void endEditing() override { editing = false; }
    void clearCode() override { cells.clear(); calls.push_back("clear"); }
    void focusFirstEmptyCell() override { calls.push_back("focus first"); }
    void showCodeTooltip(const std::string& message) override { calls.push_back("tooltip " + message); }
    void hideCodeTooltip() override { calls.push_back("hide tooltip"); }
    void setCountdownShown(bool shown) override { countdownShown = shown; }
    // Kept apart from calls, so that countdown ticks do not mix with the other widget actions and
    // can be counted.
    void setCountdownText(const std::string& text) override { countdownTexts.push_back(text); }
    void showResendFailure(const std::string& message) override { calls.push_back("alert " + message); }

    std::string cells;
    bool editing = false;
    bool inputEnabled = true;
    bool enableActive = true;
    bool linksEnabled = true;
    bool countdownShown = false;
    Strings calls;
    Strings countdownTexts;
};

// Never answers by itself: it notes each request and stores the callbacks, so the test decides
// when a request succeeds or fails and can look at the busy state in between.
class ScriptedAdapter : public VerifyCodeAdapter {
public:
    explicit ScriptedAdapter(VerifyCodeFlow flow) : flow_(std::move(flow)) {}
    std::string title() const override { return "t"; }
    std::string subtitle() const override { return "s"; }
    std::string buttonTitle() const override { return "b"; }
    VerifyCodeFlow flow() const override { return flow_; }
    void verify(const std::string& code, TwoFactorErrorCallback onFailure) override {
        verified.push_back(code);
        failure = std::move(onFailure);
    }
    void resendCode(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onFailure) override {
        ++resends;
        resent = std::move(onSuccess);
        failure = std::move(onFailure);
    }
    void useAlternateMethod() override { ++alternates; }
    void useRecoveryCode() override { ++recoveries; }

    VerifyCodeFlow flow_;
    Strings verified;
    int resends = 0, alternates = 0, recoveries = 0;
    TwoFactorSuccessCallback resent;
    // Shared by verify() and resendCode(), so it holds the callback of whichever was called last.
    // Fire it before making the next request if that answer matters.
    TwoFactorErrorCallback failure;
};

// Brings a verify screen to the point where the user can type: the view is attached first, then
// loaded, then shown. The logic is given the address of the view member, so a Screen must stay
// where it was built.
struct Screen {
    explicit Screen(VerifyCodeFlow flow)
        : adapter(std::make_shared<ScriptedAdapter>(std::move(flow))), logic(std::make_shared<VerifyCodeScreenLogic>(adapter)) {
        logic->setView(&view);
        logic->viewDidLoad();
        logic->viewWillAppear();
    }
    void type(const std::string& code) {
        // Cells come first, because codeInputDidChange() makes the logic read the code from the
        // view.
        view.cells = code;
        logic->codeInputDidChange();
        // Plays the input field's part: with autoreturn on, the sixth digit presses Return by
        // itself. On a set-up screen the test has to press Return or the button.
        if (logic->isAutoreturnEnabled() && code.size() == 6) logic->codeInputDidPressReturn();
    }
    // The order matters twice: the logic is built from the adapter declared before it, and it is
    // destroyed before the view it points to.
    RecordingView view;
    std::shared_ptr<ScriptedAdapter> adapter;
    std::shared_ptr<VerifyCodeScreenLogic> logic;
};

// Wraps a message the way a failed request delivers it. Inside calls such as
// adapter->failure(failure("x")), the outer name is the stored callback and the inner one is this
// function.
std::exception_ptr failure(const char* message) { return std::make_exception_ptr(std::runtime_error(message)); }

// Sign-in submits as soon as six digits are in; set-up waits for Return or the button. The code is
// also checked for length on Return, so five digits never reach the adapter.
TEST(VerifyCodeScreenLogic, SixthDigitSubmitsOnlyAtSignIn) {
    Screen signIn(VerifyCodeFlow::auth(Method::totp, std::nullopt));
    signIn.type("12345");
    EXPECT_TRUE(signIn.adapter->verified.empty());
    signIn.type("123456");
    EXPECT_EQ(signIn.adapter->verified, Strings{"123456"});
    // While the request is open, input and links are locked, so no second request can start from
    // them. The spinner takes the placeholder, as sign-in has no enable button to show it on.
    EXPECT_FALSE(signIn.view.inputEnabled);
    EXPECT_FALSE(signIn.view.linksEnabled);
    EXPECT_EQ(signIn.view.calls.back(), "spin placeholder");

    Screen setup(VerifyCodeFlow::setup(Method::totp));
    EXPECT_FALSE(setup.logic->isAutoreturnEnabled());
    setup.type("123456");
    EXPECT_TRUE(setup.adapter->verified.empty());
    EXPECT_TRUE(setup.view.enableActive);
    setup.type("12345");
    EXPECT_FALSE(setup.view.enableActive);
    setup.logic->codeInputDidPressReturn();  // Return with five digits: nothing
    EXPECT_TRUE(setup.adapter->verified.empty());
    setup.type("123456");
    setup.logic->codeInputDidPressReturn();
    EXPECT_EQ(setup.adapter->verified, Strings{"123456"});
    EXPECT_EQ(setup.view.calls.back(), "spin button");
    // Six digits are still in the cells, so it is the running request that turns the button off
    // here.
    EXPECT_FALSE(setup.view.enableActive);
}

// Fails a submitted set-up code and checks the recovery of the screen step by step, then what
// happens when the answer arrives after the screen is gone.
TEST(VerifyCodeScreenLogic, AFailureClearsFocusesAndShowsTheErrorWithTheButtonJudgedFirst) {
    Screen setup(VerifyCodeFlow::setup(Method::totp));
    setup.type("123456");
    setup.logic->enableButtonPressed();
    setup.view.calls.clear();
    setup.adapter->failure(failure("The verification code is incorrect."));
    // The tooltip has to come last: a change of the input hides it, so clearing the cells
    // afterwards could take the message away again.
    EXPECT_EQ(setup.view.calls, (Strings{"stop button", "clear", "focus first", "tooltip The verification code is incorrect."}));
    EXPECT_TRUE(setup.view.enableActive);  // judged with the full code
    EXPECT_TRUE(setup.view.inputEnabled);
    EXPECT_TRUE(setup.view.cells.empty());

    // Typing again hides the tooltip; the button follows the digits again.
    setup.view.calls.clear();
    setup.type("1");
    EXPECT_EQ(setup.view.calls, Strings{"hide tooltip"});
    // One digit is too few, so the button that was left active by the failure turns off with the
    // first change.
    EXPECT_FALSE(setup.view.enableActive);

    // The screen gone: the late failure does nothing.
    auto late = setup.adapter->failure;
    // Only the logic goes; the adapter still exists, and late is a copy of its callback. Calling
    // it must return quietly, which requires that the callback does not rely on the logic being
    // alive.
    setup.logic.reset();
    late(failure("x"));

    Screen signIn(VerifyCodeFlow::auth(Method::sms, std::nullopt));
    signIn.logic->codeInputDidReceiveInvalidCharacter();
    EXPECT_EQ(signIn.view.calls.back(), "tooltip " + localizedString("2fa_verify_number_code_tooltip"));
    signIn.logic->recoveryButtonPressed();
    EXPECT_EQ(signIn.adapter->recoveries, 1);
    // Asking for a recovery code leaves the input usable, unlike the alternate method, which keeps
    // the screen busy.
    EXPECT_TRUE(signIn.view.inputEnabled);
}

TEST(VerifyCodeScreenLogic, ResendCountdownOnTheVirtualClock) {
    // Must exist before the Screen, because the countdown starts while the screen is being set up
    // and has to take its start from the virtual time.
    platform::VirtualClock::Scope clock;
    auto tick = [&](double seconds) {
        // Time moves first, then the main queue is drained, so that work which came due reaches
        // the view before the next check.
        clock.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
        platform::RunLoop::drainMainQueue();
    };
    Screen sms(VerifyCodeFlow::setup(Method::sms));
    // Builds the expected text from the same template as the screen, so rewording it in the table
    // does not break the test.
    const auto fill = [](int seconds) {
        return formatLocalizedTemplate(localizedString("2fa_verify_sms_timer_template"), std::to_string(seconds));
    };
    EXPECT_TRUE(sms.view.countdownShown);  // the flow sent the code just before
    EXPECT_EQ(sms.view.countdownTexts, Strings{fill(60)});
    // Each tick shows the whole seconds left, the fraction cut off.
    tick(1.25);
    // 60 - 1.25 leaves 58.75, shown as 58. The quarter second stays in every later step, so no
    // check falls exactly on a full second.
    EXPECT_EQ(sms.view.countdownTexts.back(), fill(58));
    tick(1.0);
    EXPECT_EQ(sms.view.countdownTexts.back(), fill(57));
    tick(56.0);
    // 58.25 seconds have passed and 1.75 are left, so the text says 1 and the countdown is still
    // visible.
    EXPECT_EQ(sms.view.countdownTexts.back(), fill(1));
    EXPECT_TRUE(sms.view.countdownShown);
    tick(1.0);
    // At 59.25 seconds, 0.75 is left: the text already says 0 although the time is not quite up.
    EXPECT_EQ(sms.view.countdownTexts.back(), fill(0));
    tick(1.0);
    EXPECT_FALSE(sms.view.countdownShown);  // the resend button is back
    EXPECT_FALSE(sms.logic->countdown().isRunning());
    // A finished countdown must write no more texts, so the count has to stay the same over five
    // more seconds.
    auto shown = sms.view.countdownTexts.size();
    tick(5.0);
    EXPECT_EQ(sms.view.countdownTexts.size(), shown);

    // A failed resend: the alert, the resend button stays, no countdown.
    sms.logic->resendButtonPressed();
    EXPECT_FALSE(sms.view.linksEnabled);
    // The same stored callback as for a wrong code, but here the message becomes an alert and not
    // a tooltip.
    sms.adapter->failure(failure("Too many requests"));
    EXPECT_EQ(sms.view.calls.back(), "alert Too many requests");
    EXPECT_FALSE(sms.view.countdownShown);
    EXPECT_TRUE(sms.view.linksEnabled);
    // A successful one starts again from 60.
    sms.logic->resendButtonPressed();
    sms.adapter->resent();
    EXPECT_TRUE(sms.view.countdownShown);
    // The clock stands well past the first countdown, so a full 60 shows that the start time was
    // taken anew.
    EXPECT_EQ(sms.view.countdownTexts.back(), fill(60));
    EXPECT_EQ(sms.adapter->resends, 2);
}

// Switching to the alternate method passes no callbacks, so no answer can end the busy state. It
// lasts until the screen appears again, which covers a user who comes back from the next screen.
TEST(VerifyCodeScreenLogic, AlternateMethodKeepsTheScreenBusy) {
    Screen signIn(VerifyCodeFlow::auth(Method::totp, TwoFactorAuthMethodData{TwoFactorAuthMethod(Method::sms, true, std::nullopt), "t"}));
    signIn.logic->alternateButtonPressed();
    EXPECT_EQ(signIn.adapter->alternates, 1);
    EXPECT_TRUE(signIn.logic->isBusy());
    EXPECT_FALSE(signIn.view.linksEnabled);
    // Appearing again unlocks the screen and stops the spinner that the switch had started.
    signIn.logic->viewWillAppear();  // back to the screen
    EXPECT_FALSE(signIn.logic->isBusy());
    EXPECT_EQ(signIn.view.calls.back(), "stop placeholder");
}

} // namespace
} // namespace velmora
