/*
 * Drives the two-factor screens from the first request to the final state. A typical test scripts
 * the HTTP answers on a loopback host, starts a flow through the service, waits for the screen it
 * shows, works its widgets and then checks the requests sent and the outcome. The fixture joins a
 * coordinator and a service, and its helpers find the shown screen through the coordinator's
 * window. Smaller tests at the end cover the alert, the QR image and the phone entry on their own.
 * The alert hook is shared by the whole program, so a test that sets it clears it again.
 */
#include "../../../../API/tests/APITestSupport.h"

#include "Core/LocalizedString.h"
#include "TwoFactor/Setup2FAFlow.h"
#include "TwoFactor/TwoFactorServiceError.h"
#include "TwoFactor/TwoFactorServiceFactory.h"
#include "UI/Screens/2FA/Choose2FAMethodViewController.h"
#include "UI/Screens/2FA/EnterPhoneNumberViewController.h"
#include "UI/Screens/2FA/Logic/TOTPKeyURI.h"
#include "UI/Screens/2FA/QRCodeViewController.h"
#include "UI/Screens/2FA/RecoveryCodeInputViewController.h"
#include "UI/Screens/2FA/RecoveryCodesViewController.h"
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"
#include "UI/Screens/2FA/TwoFactorNavigationView.h"
#include "UI/Screens/2FA/TwoFactorWindowController.h"
#include "UI/Screens/2FA/VerifyCodeViewController.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "UI/Screens/Onboarding/NavigationControls.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"
#include "UI/Screens/Preferences/Logic/PreferencesWindowCoordinator.h"
#include "UI/Testing/UiTesting.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <QDir>

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace velmora {
namespace {

using testsupport::ScriptedResponse;
using Strings = std::vector<std::string>;

// Hands each character straight to the cell with the same index, so the result does not depend on
// which cell has the focus: "123456" puts "1" in cell 0 and "6" in cell 5. It splits by byte, so
// the code must be plain ASCII.
void type(CodeInput* input, const std::string& code) {
    for (std::size_t i = 0; i < code.size(); ++i) input->cellDidReceiveInput(static_cast<int>(i), code.substr(i, 1));
}

// Counts the notices rather than setting a flag, so that a test can tell one finish from two.
class RecordingDelegate : public TwoFactorCoordinatorDelegate {
public:
    void twoFactorCoordinatorDidFinish() override { ++finished; }
    int finished = 0;
};

// The real flows and the real screens over the loopback sign-in and API hosts.
class TwoFactorScreensTest : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last: the members below may still hold connections to
    // these hosts while they are torn down.
    apitest::LoopbackAPI loopback;
    // The coordinator gets its delegate as a weak pointer, so the fixture has to own it for the
    // finish notices to arrive.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    Strings signOuts;
    std::shared_ptr<TwoFactorCoordinator> coordinator;
    std::shared_ptr<TwoFactorService> service;

    TwoFactorScreensTest() {
        // The first session callback says whether a member is signed in; here it answers no, which
        // is why the window does not stay on top. The second one records each sign-out in
        // signOuts.
        coordinator = makeTwoFactorCoordinator(
            delegate, TwoFactorCoordinator::Session{[] { return false; }, [this] { signOuts.push_back("logout by app"); }}, {},
            nullptr);
        TwoFactorServiceFactory factory;
        factory.api = loopback.api;
        factory.twoFactorConfigurationRepository = std::make_shared<TwoFactorConfigurationRepository>(nullptr);
        service = factory.makeTwoFactorService(coordinator, coordinator);
    }
    ~TwoFactorScreensTest() override {
        // The window has to be closed before the coordinator is released, because host() finds it
        // through the coordinator and returns null afterwards.
        if (auto* host = this->host()) host->window->close();
        coordinator.reset();
        // The window (and the flows its screens hold, and their connections) goes now,
        // before the loopback hosts stop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Releasing the service can queue more work and more deletions, hence the short pump and
        // the second flush. DeferredDelete is named outright because processing events in the
        // ordinary way can leave deletions posted at the same loop level waiting.
        service.reset();
        uitesting::pump(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The coordinator's hold on its navigation window, once a screen was shown.
    NavigationWindowTwoFactorHost* host() const {
        // Null until the coordinator has a window, and also when that window is of some other
        // kind, so the helpers built on this one need no check of their own for either case.
        return coordinator ? dynamic_cast<NavigationWindowTwoFactorHost*>(coordinator->window.get()) : nullptr;
    }
    NavigationWindow* window() const {
        auto* h = host();
        return h ? h->window.get() : nullptr;
    }
    NavigationWindowView* view() const {
        auto* w = window();
        return w ? dynamic_cast<NavigationWindowView*>(w->presenter().get()) : nullptr;
    }
    // The navigation window holds a TwoFactorNavigationView, and the wanted screen sits inside
    // that, hence two casts. Any miss on the way (no window, no screen, another screen type) gives
    // null, which lets waitFor() poll through a change of screens.
    template <typename Screen>
    Screen* current() const {
        auto* w = window();
        if (!w || !w->currentScreen()) return nullptr;
        auto* shown = dynamic_cast<TwoFactorNavigationView*>(w->currentScreen()->controller.get());
        return shown ? dynamic_cast<Screen*>(shown->screen()) : nullptr;
    }
    // Looks the screen up again after the wait, so a time-out comes back as null and the caller
    // must check for it.
    template <typename Screen>
    Screen* waitFor() {
        uitesting::pumpUntil([this] { return current<Screen>() != nullptr; }, 10000);
        return current<Screen>();
    }
};

// The member has two methods, with the authenticator app listed first. The flow opens on that one:
// no SMS is requested and there is no resend button, but a button for the other method is offered.
TEST_F(TwoFactorScreensTest, SignInWithAuthenticatorAppRefusedThenAcceptedCode) {
    loopback.auth.respond("GET", "/v1/2fa/configuration/tfa-token",
                          ScriptedResponse::json(200, R"([{"method":"totp","enabled":true},{"method":"sms","enabled":true}])"));
    auto signIn = service->authWith("tfa-token");
    auto* screen = waitFor<VerifyCodeViewController>();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(view()->isVisible());
    EXPECT_FALSE(view()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));  // nobody is signed in yet
    EXPECT_EQ(loopback.auth.requestCount("/v1/2fa/sms"), 0u);
    EXPECT_FALSE(screen->enableButton());
    EXPECT_FALSE(screen->resendButton());
    ASSERT_TRUE(screen->alternateMethodButton());
    ASSERT_TRUE(screen->recoveryButton());

    // A refused code: the service's message under the cleared cells, the first cell focused.
    loopback.auth.enqueue("POST", "/v1/tokens", ScriptedResponse::json(400, R"({"code":1007,"message":"That code is wrong"})"));
    type(screen->codeInputField(), "123456");  // the sixth digit submits
    // Checked before the event loop runs again, so the links are locked by the submission itself
    // and not by the answer.
    EXPECT_FALSE(screen->recoveryButton()->isEnabled());
    ASSERT_TRUE(uitesting::pumpUntil([&] { return screen->codeInputField()->tooltip()->isVisible(); }, 10000));
    // The error's own description (the service's code mapped to its text).
    EXPECT_EQ(screen->codeInputField()->tooltip()->errorMessageView()->messageLabel()->stringValue(),
              localizedAPIErrorMessage(1007));
    // After a refusal the cells are empty, the links work again and the sign-in promise is still
    // open, so the member can try again within the same sign-in.
    EXPECT_EQ(screen->codeInputField()->code(), "");
    EXPECT_TRUE(screen->recoveryButton()->isEnabled());
    EXPECT_TRUE(signIn.isPending());

    // The recovery code: its own entry screen, pushed over the verify screen; back again.
    screen->recoveryButton()->click();
    EXPECT_TRUE(waitFor<RecoveryCodeInputViewController>());
    ASSERT_EQ(window()->backStack().size(), 1u);
    view()->navigationControls()->backButton()->click();
    // Compares pointers: going back must show the same screen object again, not a new one, since
    // the test goes on using it.
    EXPECT_EQ(current<VerifyCodeViewController>(), screen);

    loopback.auth.enqueue("POST", "/v1/tokens", ScriptedResponse::json(200, R"({"token":"T-1","renew_token":"R-1"})"));
    type(screen->codeInputField(), "654321");
    ASSERT_TRUE(uitesting::pumpUntil([&] { return !signIn.isPending(); }, 10000));
    ASSERT_TRUE(signIn.isFulfilled());
    EXPECT_EQ(signIn.value()->value().token, "T-1");
    EXPECT_EQ(signIn.value()->value().renewToken, "R-1");
    auto sent = loopback.auth.requests("/v1/tokens");
    // The refused attempt counts too: sent[0] carried 123456 and sent[1] carries 654321, both for
    // the one sign-in.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, "2fa_token=tfa-token&code=654321&method=totp");

}

// During sign-in the onboarding's window is open: the verify screen joins it as a widget the
// window shows, and the code typed there goes to the service.
TEST_F(TwoFactorScreensTest, SignInScreensShowInTheOnboardingWindow) {
    auto onboarding = NavigationWindowView::makeWindow();
    // Starts on the login screen, so that finding verifyCode later proves the flow moved this very
    // window on.
    onboarding->navigate(NavigationScreen::of(NavigationScreen::Case::accountLogin), false);
    loopback.auth.respond("GET", "/v1/2fa/configuration/tfa-token",
                          ScriptedResponse::json(200, R"([{"method":"totp","enabled":true}])"));
    auto signIn = service->authWith("tfa-token");
    TwoFactorNavigationView* view = nullptr;
    // Polls the onboarding window directly and not through the coordinator. The lambda sets the
    // outer pointer on each round, so after a successful wait it refers to the screen that ended
    // it.
    ASSERT_TRUE(uitesting::pumpUntil(
        [&] {
            const auto& current = onboarding->currentScreen();
            view = current ? dynamic_cast<TwoFactorNavigationView*>(current->controller.get()) : nullptr;
            return view != nullptr;
        },
        10000));
    EXPECT_EQ(onboarding->currentScreen()->screen.kind, NavigationScreen::Case::verifyCode);
    EXPECT_EQ(window(), onboarding.get()) << "no two-factor window of its own";
    auto* screen = dynamic_cast<VerifyCodeViewController*>(view->screen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(view->isVisible());

    loopback.auth.respond("POST", "/v1/tokens", ScriptedResponse::json(200, R"({"token":"T-2","renew_token":"R-2"})"));
    type(screen->codeInputField(), "135790");
    ASSERT_TRUE(uitesting::pumpUntil([&] { return !signIn.isPending(); }, 10000));
    ASSERT_TRUE(signIn.isFulfilled());
    EXPECT_EQ(loopback.auth.requests("/v1/tokens").back().body, "2fa_token=tfa-token&code=135790&method=totp");
    onboarding->close();
}

// Follows a whole set-up: choice of method, phone number, code, recovery codes and the confirmed
// close that signs the member out.
TEST_F(TwoFactorScreensTest, SMSSetupFromPhoneNumberToRecoveryCodesAndSignOut) {
    loopback.service.respond("POST", "/v1/users/current/2fa/sms/verification", ScriptedResponse::json(200, ""));
    loopback.service.respond("POST", "/v1/users/current/2fa/sms",
                             ScriptedResponse::json(200, R"({"recovery_codes":[{"code":"abcde12345"},{"code":"fghij67890"}]})"));
    // The flow gets the resolver and the test keeps the promise, which is how it learns that the
    // set-up has ended.
    auto [setup, resolver] = platform::Promise<void>::pending();
    service->setupFlow->beginSetup(resolver, false);
    auto* choose = waitFor<Choose2FAMethodViewController>();
    ASSERT_TRUE(choose);
    ASSERT_EQ(choose->methodViews().size(), 2u);
    // The second entry is the SMS method; the phone number screen awaited next depends on this
    // choice.
    choose->methodViews()[1]->button()->click();

    auto* phone = waitFor<EnterPhoneNumberViewController>();
    ASSERT_TRUE(phone);
    auto countries = phone->phoneInputField()->countryCodes();
    auto latvia = std::find_if(countries.begin(), countries.end(), [](const auto& c) { return c->region == "LV"; });
    ASSERT_NE(latvia, countries.end());
    phone->phoneInputField()->selectCountry(*latvia);
    auto* field = phone->phoneInputField()->textField();
    // QLineEdit emits textEdited only for the user's own edits and not for setText(), so the test
    // emits it by hand after each change.
    field->setText("2000");
    emit field->textEdited(field->text());
    // Four digits are too few for a Latvian number, so the button stays off; the eight digits
    // entered next turn it on.
    EXPECT_FALSE(phone->actionButton()->isEnabled());
    field->setText("2000 0000");
    emit field->textEdited(field->text());
    EXPECT_TRUE(phone->actionButton()->isEnabled());
    phone->actionButton()->click();

    auto* verify = waitFor<VerifyCodeViewController>();
    ASSERT_TRUE(verify);
    auto sent = loopback.service.requests("/v1/users/current/2fa/sms/verification");
    ASSERT_EQ(sent.size(), 1u);
    // The number is sent in international form: the +371 of the chosen country, then "2000 0000"
    // without its space, gives +37120000000.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"phone_no", "+37120000000"}}));
    EXPECT_FALSE(verify->resendButton()->isVisible());  // the countdown runs
    EXPECT_TRUE(verify->timerView()->isVisible());
    type(verify->codeInputField(), "111222");
    // Set-up has an enable button, so the full code makes it active and the click follows. The
    // sign-in screen has no such button and submits on the sixth digit.
    EXPECT_TRUE(verify->enableButton()->isEnabled());
    verify->enableButton()->click();

    auto* codes = waitFor<RecoveryCodesViewController>();
    ASSERT_TRUE(codes);
    ASSERT_EQ(codes->codeLabels().size(), 2u);
    // The service sent "abcde12345"; the screen shows recovery codes in capitals.
    EXPECT_EQ(codes->codeLabels()[0]->stringValue(), "ABCDE12345");
    EXPECT_TRUE(view()->navigationControls()->isHidden());

    // The close button asks first; staying keeps the window, confirming ends the set-up.
    setTwoFactorAlertPresentedHook([](QWidget*, TwoFactorAlertViewController* alert) { alert->secondaryButtnoPressed(); });
    // The hook presses the alert's button while the alert is being presented, so the answer is
    // already given when this call returns and the checks need no wait.
    window()->handleCloseButton();
    EXPECT_TRUE(view()->isVisible());
    EXPECT_TRUE(signOuts.empty());
    setTwoFactorAlertPresentedHook([](QWidget*, TwoFactorAlertViewController* alert) { alert->primaryButtnoPressed(); });
    codes->actionButton()->click();
    setTwoFactorAlertPresentedHook({});
    ASSERT_TRUE(uitesting::pumpUntil([&] { return !setup.isPending(); }, 10000));
    EXPECT_TRUE(setup.isFulfilled());
    // The whole vector is compared, so this also proves that the sign-out ran exactly once.
    EXPECT_EQ(signOuts, Strings{"logout by app"});
    EXPECT_FALSE(view()->isVisible());
    EXPECT_EQ(delegate->finished, 2);  // the window's notice and the flow's own
    EXPECT_EQ(loopback.service.requests("/v1/users/current/2fa/sms").back().body, "code=111222");
}

// Set-up started from the preferences shows in a navigation window like every two-factor
// flow: with always-on required by the organization, the banner stands under the card.
TEST_F(TwoFactorScreensTest, SetUpFromThePreferencesShowsTheAlwaysOnBanner) {
    // makeWindow captures this by reference, so it must live for as long as a window may still be
    // made.
    platform::CurrentValueSubject<AlwaysOnStatus> alwaysOn(AlwaysOnStatus::on(true));
    auto makeWindow = [&alwaysOn] {
        return NavigationWindowView::makeWindow(new AlwaysOnStatusView(
            std::make_shared<AlwaysOnBannerModel>(nullptr, nullptr, nullptr), platform::Publisher<AlwaysOnStatus>(alwaysOn)));
    };
    PreferencesWindowCoordinator::Dependencies d;
    // Besides building the coordinator, this stores it in the fixture in place of the one from the
    // constructor. That lets window(), view() and waitFor() see the flow the preferences start.
    d.makeTwoFactorCoordinator = [&](std::weak_ptr<TwoFactorCoordinatorDelegate> owner, std::function<void()> onClose) {
        // This session reports a signed-in member, which is what makes the window stay on top
        // later in the test.
        coordinator = makeTwoFactorCoordinator(std::move(owner), TwoFactorCoordinator::Session{[] { return true; }, {}},
                                               std::move(onClose), nullptr, makeWindow);
        return coordinator;
    };
    d.makeTwoFactorService = [this](const std::shared_ptr<TwoFactorCoordinator>& presenter) {
        TwoFactorServiceFactory factory;
        factory.api = loopback.api;
        factory.twoFactorConfigurationRepository = std::make_shared<TwoFactorConfigurationRepository>(nullptr);
        // The test keeps a copy of the service as well, and has to release it further down before
        // the flow can go.
        return service = factory.makeTwoFactorService(presenter, presenter);
    };
    auto preferences = PreferencesWindowCoordinator::make({}, std::move(d));
    // Goes up twice in this test: once when the window is closed, and again when the abandoned
    // set-up ends as cancelled.
    int completions = 0;
    preferences->setUpTwoFactorAuthentication([&] { ++completions; });

    auto* choose = waitFor<Choose2FAMethodViewController>();
    ASSERT_TRUE(choose);
    ASSERT_TRUE(view());
    EXPECT_TRUE(view()->isVisible());
    EXPECT_TRUE(view()->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "a member is signed in";
    ASSERT_TRUE(view()->banner());
    EXPECT_TRUE(view()->banner()->isVisible());
    EXPECT_FALSE(view()->banner()->titleLabel()->stringValue().empty());
    // Below the card, the window's full width.
    EXPECT_GE(view()->banner()->geometry().top(), choose->mapTo(view(), QPoint(0, choose->height())).y());
    EXPECT_EQ(view()->banner()->width(), view()->width());
    const QImage shot = uitesting::render(*view());
    // QImage::save() does not create folders, so the directory has to exist first; mkpath() also
    // succeeds when it is already there.
    QDir().mkpath(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR "/2fa-setup-from-preferences-always-on.png")));

    // The close button ends the flow; the preferences hear it.
    view()->close();
    ASSERT_TRUE(uitesting::pumpUntil([&] { return completions >= 1; }, 10000));
    EXPECT_FALSE(view()->isVisible());
    // The member left the set-up midway. The preferences let go of the coordinator (and so
    // of its window and the screens in it); once this test lets go of its own copies too,
    // nothing holds the flow any more: it goes, and the set-up the preferences wait on ends
    // as a cancelled one.
    std::weak_ptr<Setup2FAFlow> flow = std::dynamic_pointer_cast<Setup2FAFlow>(service->setupFlow);
    // An empty weak pointer counts as expired, so this fails as well if the cast found another
    // type of flow, and the lock() on the next line can be dereferenced.
    ASSERT_FALSE(flow.expired());
    ASSERT_TRUE(flow.lock()->seal) << "the set-up is still open";
    service.reset();
    coordinator.reset();
    // The flush belongs inside the poll: screens waiting for their deferred deletion still hold
    // the flow, and it expires only after the last of them is gone.
    EXPECT_TRUE(uitesting::pumpUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return flow.expired();
        },
        10000))
        << "the abandoned flow is kept alive";
    EXPECT_TRUE(uitesting::pumpUntil([&] { return completions >= 2; }, 10000)) << "the set-up never ended";
}

// Covers two ways out of the alert: a press on its button, and a close of the window that chooses
// no button.
TEST(TwoFactorAlert, ButtonClosesThenRunsItsHandlerAnOtherCloseRunsTheCloseHandler) {
    Strings order;
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    int width = 0;
    QPoint centre;
    setTwoFactorAlertPresentedHook([&](QWidget* window, TwoFactorAlertViewController* alert) {
        // Size and position are read before the click, while the alert is still open.
        width = window->width();
        centre = window->geometry().center();
        EXPECT_FALSE(alert->secondaryActionButton());
        alert->primaryActionButton()->click();
        order.push_back(window->isVisible() ? "still open" : "closed");
    });
    presentTwoFactorAlert(&parent, "T", "S", {"OK", [&] { order.push_back("handler"); }}, std::nullopt, true,
                          [&] { order.push_back("close handler"); });
    // The click runs the handler at once, so "handler" comes before the hook's own entry, and by
    // then the window is closed. The missing "close handler" shows that a pressed button does not
    // also count as a plain close.
    EXPECT_EQ(order, (Strings{"handler", "closed"}));
    EXPECT_EQ(width, 420);
    // QRect::center() rounds down: the parent set above covers 100 to 899 across and 100 to 699
    // down, which gives (499, 399). An alert centred at (500, 400) is off by 1 + 1 = 2 and still
    // passes.
    EXPECT_LE((centre - parent.geometry().center()).manhattanLength(), 2);

    order.clear();
    // Closes the window without pressing a button. Neither button's handler may run then, so the
    // close handler is the one entry expected. There is no parent this time, so the alert must
    // also work without one.
    setTwoFactorAlertPresentedHook([&](QWidget* window, TwoFactorAlertViewController*) { window->close(); });
    presentTwoFactorAlert(nullptr, "T", "S", {"OK", [&] { order.push_back("handler"); }}, TwoFactorAlertAction{"Skip", {}},
                          false, [&] { order.push_back("close handler"); });
    EXPECT_EQ(order, Strings{"close handler"});
    setTwoFactorAlertPresentedHook({});
}

TEST(QRCodeImage, ReadsBackAsTheKeyURI) {
    // The check needs an outside reader to decode the image; where the tool is missing, the test
    // is skipped and does not fail.
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    QTemporaryDir dir;
    const std::string uri = makeTOTPKeyURI("acme-corp.eu", TwoFactorActivationKey(std::string("JBSWY3DPEHPK3PXP")));
    QImage image = makeQRCodeImage(uri);
    ASSERT_FALSE(image.isNull());
    const QString path = dir.filePath(QStringLiteral("key.png"));
    ASSERT_TRUE(image.save(path));
    std::string command = "zbarimg --quiet --raw '" + path.toStdString() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    // fgets() returns at most 255 characters at a time, so the loop appends piece by piece and a
    // longer URI still comes out whole.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // Called once the output has been read to its end. A status of 0 means the reader found a code
    // in the image.
    EXPECT_EQ(::pclose(pipe), 0);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    EXPECT_EQ(output, uri);
    // C3 A9 is the UTF-8 form of an accented letter. A URI with such bytes gives a null image, so
    // callers must check for one.
    EXPECT_TRUE(makeQRCodeImage("otpauth://totp/caf\xC3\xA9?secret=K").isNull());
}

TEST(EnterPhoneNumberViewController, ReturnSendsOnlyWhatTheButtonWould) {
    struct Handler : Setup2FAPhoneNumberHandler {
        // Records the number and drops the callback, so the request is never answered. The screen
        // therefore stays in its sending state, which the last check relies on.
        void sendVerificationCode(const std::string& number, TwoFactorErrorCallback) override { sent.push_back(number); }
        Strings sent;
    };
    auto handler = std::make_shared<Handler>();
    EnterPhoneNumberViewController screen(handler, std::string("GB"));
    screen.show();
    auto* field = screen.phoneInputField()->textField();
    field->setText("123");
    emit field->textEdited(field->text());
    // Calls the return handler directly, without going through the button, so the screen has to
    // apply the same length rule here.
    field->onReturn();
    // Gives a wrongly queued send time to arrive before the list is checked for being empty.
    uitesting::pump(20);
    EXPECT_TRUE(handler->sent.empty());
    EXPECT_TRUE(field->isEnabled());
    field->setText("7700 900123");
    emit field->textEdited(field->text());
    field->onReturn();
    // The preset region GB supplies +44, and "7700 900123" loses its space. The number is there
    // without any pumping, so it is sent within onReturn() itself.
    EXPECT_EQ(handler->sent, Strings{"+447700900123"});
    EXPECT_FALSE(field->isEnabled());
}

} // namespace
} // namespace velmora
