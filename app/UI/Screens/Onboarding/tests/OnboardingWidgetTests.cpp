#include "Auth/LocalAuthenticator.h"
#include "Auth/LocalAuthenticatorCopy.h"
#include "Auth/LocalPasscodeValidator.h"
#include "Auth/LocalAuthenticatorError.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "UI/Screens/Dialogs/Logic/LocalPasscodeViewModel.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Core/AppSettings.h"
#include "UI/Screens/Dialogs/LocalPasscodePresenter.h"
#include "UI/Screens/Dialogs/LocalPasscodeViewController.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "UI/Screens/Onboarding/EnvironmentSelectorView.h"
#include "UI/Screens/Onboarding/NavigationControls.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"
#include "UI/Screens/Onboarding/WelcomeViewController.h"
#include "UI/Testing/UiTesting.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;
using Case = NavigationScreen::Case;

struct Organization : OrganizationStore {
    std::optional<std::string> organizationId() const override { return "acme"; }
};

struct Probe : QWidget, NavigationController {
    void prepareForReturn() override { ++returns; }
    int returns = 0;
};

struct Source : NavigationWindowDataSource {
    std::shared_ptr<NavigationController> viewController(const NavigationScreen&) override {
        return last = OnboardingStyle::makeScreen<Probe>();
    }
    std::shared_ptr<Probe> last;
};

struct Closer : NavigationWindowDelegate {
    void navigationWindowDidClose(bool byButton) override { closes.push_back(byButton); }
    std::vector<bool> closes;
};

TEST(NavigationWindowWidget, ShowsTheCurrentScreenAndCountsTheWindowManagersCloseAsTheButton) {
    auto window = NavigationWindowView::makeWindow();
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    ASSERT_NE(view, nullptr);
    auto source = std::make_shared<Source>();
    auto closer = std::make_shared<Closer>();
    window->dataSources.add(source);
    window->navigationDelegates.add(closer);

    window->navigate(NavigationScreen::of(Case::welcome), false);
    pump(20);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->navigationControls()->isVisible());
    auto welcome = source->last;
    EXPECT_EQ(view->currentScreenView(), welcome.get());
    EXPECT_EQ(welcome->width(), 500);
    // The window already has the width of the widest screen, the welcome screen in its middle.
    const int steadyWidth = view->width();
    EXPECT_EQ(steadyWidth, NavigationScreen::windowWidth);
    EXPECT_EQ(welcome->mapTo(view, QPoint(0, 0)).x(), (steadyWidth - 500) / 2);

    window->navigate(NavigationScreen::of(Case::accountLogin), false);
    pump(20);
    EXPECT_TRUE(view->navigationControls()->isVisible());
    EXPECT_TRUE(view->navigationControls()->backButton()->isEnabled());
    EXPECT_FALSE(view->navigationControls()->forwardButton()->isEnabled());
    view->navigationControls()->backButton()->click();
    EXPECT_EQ(view->currentScreenView(), welcome.get());
    EXPECT_EQ(welcome->returns, 1);

    window->navigate(NavigationScreen::twoFactor(Case::showRecoveryCodes, 1), false);
    view->close();
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(closer->closes.empty());
    window->navigate(NavigationScreen::of(Case::vpnProfile), true);
    EXPECT_EQ(source->last->width(), 770);
    EXPECT_EQ(view->width(), steadyWidth) << "the window keeps its width from the first screen to the last";
    EXPECT_EQ(source->last->mapTo(view, QPoint(0, 0)).x(), 0);
    view->close();
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(closer->closes, std::vector<bool>{true});
    window->resetHistory();
}

// Counts the times the window went off the screen.
struct HideCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        return false;
    }
    int hides = 0;
};

// A sign-in keeps the window above others, a sign-out lets it go: the window changes that
// where it stands, never leaving the screen for a frame as a window made anew does.
TEST(NavigationWindowWidget, KeepingAboveOthersChangesWithoutTakingTheWindowOffTheScreen) {
    auto window = NavigationWindowView::makeWindow();
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    ASSERT_NE(view, nullptr);
    HideCounter counter;
    view->installEventFilter(&counter);
    for (bool above : {false, true, false}) {
        SCOPED_TRACE(above);
        NavigationWindowRefresh refresh;
        refresh.current = NavigationScreenController{NavigationScreen::of(Case::welcome), nullptr};
        refresh.keepsAboveOthers = above;
        view->refresh(refresh);
        pump(20);
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->windowFlags().testFlag(Qt::WindowStaysOnTopHint), above);
        ASSERT_NE(view->windowHandle(), nullptr);
        EXPECT_EQ(view->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), above) << "the desktop is not told";
    }
    EXPECT_EQ(counter.hides, 0);
    view->removeEventFilter(&counter);
    view->close();
    window->resetHistory();
}

TEST(NavigationWindowWidget, AlwaysOnBannerUnderTheCardOffersTheDownloadOnTheCriticalVersionScreen) {
    auto window = NavigationWindowView::makeWindow();
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    ASSERT_NE(view, nullptr);
    platform::CurrentValueSubject<AlwaysOnStatus> statuses(AlwaysOnStatus::off());
    auto model = std::make_shared<AlwaysOnBannerModel>(nullptr, nullptr, nullptr);
    view->setBanner(new AlwaysOnStatusView(model, platform::Publisher<AlwaysOnStatus>(statuses)));
    auto source = std::make_shared<Source>();
    window->dataSources.add(source);

    window->navigate(NavigationScreen::of(Case::welcome), false);
    pump(20);
    EXPECT_FALSE(view->banner()->isVisible()) << "kill switch off: no banner";

    statuses.send(AlwaysOnStatus::on(false));
    pump(20);
    ASSERT_TRUE(view->banner()->isVisible());
    const auto ordinary = view->banner()->titleLabel()->stringValue();
    EXPECT_EQ(model->reason, AlwaysOnBannerModel::InternetAccessReason::ordinary);
    // The banner sits under the card, as wide as the window.
    EXPECT_GE(view->banner()->geometry().top(), view->currentScreenView()->mapTo(view, QPoint(0, 0)).y() + 350);

    window->navigate(NavigationScreen::of(Case::criticalVersion), false);
    pump(20);
    EXPECT_EQ(model->reason, AlwaysOnBannerModel::InternetAccessReason::downloadApp);
    EXPECT_NE(view->banner()->titleLabel()->stringValue(), ordinary) << "rendered again for the new reason";

    view->navigationControls()->backButton()->click();
    pump(20);
    EXPECT_EQ(model->reason, AlwaysOnBannerModel::InternetAccessReason::ordinary);
    EXPECT_EQ(view->banner()->titleLabel()->stringValue(), ordinary);
    window->resetHistory();
}

TEST(WelcomeWidget, TypingDrivesTheButtonAndTheRedState) {
    auto settings = std::make_shared<AppSettings>();
    auto model = std::make_shared<WelcomeViewModel>(
        [](const std::string&) { return platform::Promise<std::vector<AuthMethod>>([](auto) {}); }, nullptr);
    WelcomeViewController screen(std::make_shared<Organization>(), model, settings, nullptr);
    screen.resize(500, 350);
    screen.show();
    auto* field = screen.inputField()->textField();
    field->setFocus();
    pump(10);
    EXPECT_FALSE(screen.submitButton()->isEnabled());
    QTest::keyClicks(field, "acme labs");
    EXPECT_TRUE(screen.submitButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(screen.inputField()->currentState(), TextInput::InputState::invalid);
    EXPECT_FALSE(screen.submitButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(screen.inputField()->currentState(), TextInput::InputState::valid);
    EXPECT_TRUE(screen.submitButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isEnabled());  // the request is under way

    // The hidden selector: revealed by its invisible button, stores the choice.
    auto* selector = screen.environmentSelectorView();
    EXPECT_FALSE(selector->environmentSelector()->isVisible());
    selector->invisibleButton()->click();
    EXPECT_TRUE(selector->environmentSelector()->isVisible());
    // Shown with the window's style, not Qt's own look.
    EXPECT_EQ(selector->environmentSelector()->styleSheet(), WindowTheme::styleSheet());
    selector->environmentSelector()->setCurrentIndex(1);
    emit selector->environmentSelector()->activated(1);
    EXPECT_TRUE(settings->isTestEnvironment());
    emit selector->environmentSelector()->activated(0);
    EXPECT_FALSE(settings->isTestEnvironment());
}

// The real authenticator through the passcode window: the button from the 4th
// character, a wrong passcode keeps the window open, the right one closes it.
TEST(PasscodeWindow, EnablesThenAuthenticatesThroughTheWindow) {
    auto storage = std::make_shared<LocalPasscodeStorage>(nullptr, LocalPasscodeStorage::Limits::minimum());
    auto authenticator = std::make_shared<LocalAuthenticator>(storage, std::make_shared<LocalPasscodeValidator>(),
                                                              std::make_shared<LocalAuthenticatorCopy>());
    auto presenter = std::make_shared<LocalPasscodePresenter>();
    authenticator->setupUIPresenter = presenter;
    authenticator->authUIPresenter = presenter;

    auto type = [&](const char* text) {
        auto* screen = presenter->passcodeWindowController()->contentViewController();
        auto* field = screen->inputField()->textField();
        field->selectAll();
        QTest::keyClicks(field, text);
        return screen;
    };
    std::vector<std::string> steps;
    QTimer::singleShot(50, [&] {
        auto* screen = type("abc");
        steps.push_back(screen->actionButton()->isEnabled() ? "enabled" : "disabled");
        screen = type("abcd");
        steps.push_back(screen->actionButton()->isEnabled() ? "enabled" : "disabled");
        screen->actionButton()->click();
    });
    int completions = 0;
    authenticator->enablePasscode([&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"disabled", "enabled"}));
    EXPECT_TRUE(authenticator->fallbackPasscodeMatches("abcd"));
    EXPECT_FALSE(presenter->passcodeWindowController()->isVisible());

    QTimer::singleShot(50, [&] {
        auto* screen = type("zzzz");
        QTest::keyClick(screen->inputField()->textField(), Qt::Key_Return);
        steps.push_back(screen->model().state().tooltip ? "error" : "no error");
        steps.push_back(presenter->passcodeWindowController()->isVisible() ? "open" : "closed");
        // The window holds the whole screen, which made room for the error under the input.
        steps.push_back(presenter->passcodeWindowController()->size() == screen->size() ? "fits" : "cut");
        screen = type("abcd");
        QTest::keyClick(screen->inputField()->textField(), Qt::Key_Return);
    });
    std::vector<bool> answers;
    authenticator->authenticate("Frankfurt", [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(steps[2], "error");
    EXPECT_EQ(steps[3], "open");
    EXPECT_EQ(steps[4], "fits");

    // Closing the window answers false and never calls the handler.
    QTimer::singleShot(50, [&] { presenter->passcodeWindowController()->close(); });
    authenticator->authenticate("Frankfurt", [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// The window asked for at a connect: the field has the keyboard as the window opens, so
// the member types without a click; a code shorter than 4 characters, by Return or by
// the screen's submit, never reaches the handler and leaves the window open.
TEST(PasscodeWindow, FieldHasTheKeysAndAShortCodeIsNeverSubmitted) {
    auto presenter = std::make_shared<LocalPasscodePresenter>();
    std::vector<std::string> handed;
    struct Step {
        const char* name;
        const char* typed;
        bool byReturn;
    };
    const std::vector<Step> shortCodes{
        {"Return with nothing typed", "", true},
        {"submit with nothing typed", "", false},
        {"Return with 3 characters", "abc", true},
        {"submit with 3 characters", "abc", false},
    };
    std::vector<std::string> failures;
    QTimer::singleShot(50, [&] {
        auto* window = presenter->passcodeWindowController();
        auto* screen = window->contentViewController();
        auto* field = screen->inputField()->textField();
        // The platform makes the window active in its own time (later on a busy machine);
        // the keyboard reaches the window's focus once it is.
        if (!QTest::qWaitForWindowActive(window, 5000)) failures.push_back("the window never became active");
        if (window->focusWidget() != field) failures.push_back("the field is not the window's focus");
        if (QApplication::focusWidget() != field) failures.push_back("the field does not have the keyboard");
        for (const auto& step : shortCodes) {
            field->clear();
            screen->textInputDidChange(*screen->inputField());
            // Typed where the keyboard goes, as the member types.
            if (QWidget* keys = QApplication::focusWidget()) {
                QTest::keyClicks(keys, step.typed);
                if (step.byReturn) QTest::keyClick(keys, Qt::Key_Return);
            }
            if (!step.byReturn) screen->submit();
            if (!handed.empty()) failures.push_back(std::string(step.name) + ": handed \"" + handed.back() + "\"");
            handed.clear();
            if (!window->isVisible()) failures.push_back(std::string(step.name) + ": the window closed");
        }
        field->clear();
        if (QWidget* keys = QApplication::focusWidget()) {
            QTest::keyClicks(keys, "abcd");
            QTest::keyClick(keys, Qt::Key_Return);
        }
        // Ends the run whatever happened, so a failure never leaves the test waiting.
        if (window->isVisible()) window->close();
    });
    presenter->showPasscode(LocalPasscodePurpose::authenticate("Demo lab"),
                            [&](const std::string& passcode) { handed.push_back(passcode); });
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(handed, std::vector<std::string>{"abcd"});
}

// Every purpose's screen, with and without the wrong-passcode error: the headlines end
// above the input, the error bubble above the button, and all of it inside the screen.
TEST(PasscodeScreen, NothingCoversAnotherPart) {
    using Case = LocalPasscodePurpose::Case;
    const std::vector<LocalPasscodePurpose> purposes{
        LocalPasscodePurpose::authenticate("Frankfurt"), LocalPasscodePurpose::of(Case::enableBiometrics),
        LocalPasscodePurpose::of(Case::enablePasscode),  LocalPasscodePurpose::of(Case::disable),
        LocalPasscodePurpose::of(Case::changeOld),       LocalPasscodePurpose::of(Case::changeNew),
    };
    for (const auto& purpose : purposes) {
        SCOPED_TRACE(purpose.title() + " / " + purpose.subtitle());
        LocalPasscodeViewController screen(std::make_unique<LocalPasscodeViewModel>(purpose, [](const std::string&) {
            throw LocalAuthenticatorError(LocalAuthenticatorError::Case::incorrectPasscode);
        }));
        screen.show();
        const QRect input = screen.inputField()->geometry();
        const QRect button = screen.actionButton()->geometry();
        QRect lastLine = screen.headlinesView()->geometry();
        for (auto* label : screen.headlinesView()->labels()) {
            lastLine = QRect(label->mapTo(&screen, QPoint(0, 0)), label->size());
        }
        EXPECT_LT(lastLine.bottom() + 8, input.top());
        EXPECT_TRUE(screen.rect().contains(button));

        screen.inputField()->textField()->setText("12345");
        screen.textInputDidChange(*screen.inputField());
        screen.submit();
        ASSERT_TRUE(screen.model().state().tooltip);
        const QRect bubble = screen.inputField()->tooltip()->geometry();
        EXPECT_TRUE(screen.inputField()->tooltip()->parentWidget() == &screen);
        EXPECT_LT(bubble.bottom(), screen.actionButton()->geometry().top()) << "the error covers the button";
        EXPECT_EQ(screen.inputField()->geometry(), input) << "the input stays where it was";
        EXPECT_TRUE(screen.rect().contains(screen.actionButton()->geometry()));
    }
}

} // namespace
} // namespace velmora
