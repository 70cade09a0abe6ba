// The end of onboarding on screen: the VPN-profile screen, then the tunnel-service screen in
// the same window, each "Got it" working by mouse and by keyboard; and the e-mail screen
// handing the keyboard to its e-mail field.

#include "Auth/Authenticator.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Core/AppSettings.h"
#include "UI/Screens/Onboarding/AccountLoginViewController.h"
#include "UI/Screens/Onboarding/NavigationControls.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"
#include "UI/Screens/Onboarding/OnboardingScreens.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"
#include "UI/Screens/Onboarding/PermissionViewController.h"
#include "UI/Testing/UiTesting.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using namespace uitesting;
using Case = NavigationScreen::Case;

// The two last steps as the onboarding flow wires them: the profile's answer (either way)
// leads to the tunnel-service screen, whose button ends onboarding.
struct LastSteps : NavigationWindowDataSource {
    std::shared_ptr<OnboardingScreens> screens;
    std::weak_ptr<NavigationWindow> window;
    int finished = 0;

    std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
        auto next = [this] {
            if (auto strong = window.lock()) strong->navigate(NavigationScreen::of(Case::systemExtension), true);
        };
        switch (screen.kind) {
        case Case::vpnProfile: return screens->makeVPNProfile(next, next);
        case Case::systemExtension: return screens->makeSystemExtension([this] { ++finished; });
        default: return nullptr;
        }
    }
};

int visibleTopLevelWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) count += widget->isVisible() ? 1 : 0;
    return count;
}

TEST(OnboardingPermissionSteps, BothScreensStayInTheOneWindowAndTheirButtonsWorkByMouseAndKeyboard) {
    struct Way {
        const char* name;
        bool profileCreated;
        std::function<void(QPushButton*)> press;
    };
    const std::vector<Way> ways{
        {"mouse, profile created", true, [](QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
        // The button has the keyboard as its screen comes on: Return presses it.
        {"keyboard, profile refused", false,
         [](QPushButton* button) {
             ASSERT_TRUE(pumpUntil([button] { return button->hasFocus(); }, 1000));
             QTest::keyClick(button, Qt::Key_Return);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto settings = std::make_shared<AppSettings>();
        settings->resetUserDefaults();
        std::vector<std::thread> store;
        OnboardingScreens::Dependencies dependencies;
        dependencies.appSettings = settings;
        // The tunnel service's profile store answers on a thread of its own.
        dependencies.createVPNProfile = [&store, created = way.profileCreated](std::function<void()> onSuccess,
                                                                              std::function<void()> onFailure) {
            store.emplace_back([answer = created ? onSuccess : onFailure] { answer(); });
        };
        int activations = 0;
        dependencies.activateSystemExtension = [&activations] { ++activations; };

        auto window = NavigationWindowView::makeWindow();
        auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
        ASSERT_NE(view, nullptr);
        auto steps = std::make_shared<LastSteps>();
        steps->screens = std::make_shared<OnboardingScreens>(dependencies);
        steps->window = window;
        window->dataSources.add(steps);

        window->navigate(NavigationScreen::of(Case::vpnProfile), false);
        ASSERT_TRUE(QTest::qWaitForWindowActive(view));
        pump(20);
        auto* profile = dynamic_cast<PermissionViewController*>(view->currentScreenView());
        ASSERT_NE(profile, nullptr);
        const int windowsBefore = visibleTopLevelWindows();
        way.press(profile->gotItButton());
        for (auto& thread : store) thread.join();
        ASSERT_TRUE(pumpUntil([&] { return view->currentScreenView() != profile; }));
        EXPECT_TRUE(settings->hasUserUnderstoodTheProcessOfCreatingVPNProfile());

        auto* extension = dynamic_cast<PermissionViewController*>(view->currentScreenView());
        ASSERT_NE(extension, nullptr);
        EXPECT_EQ(extension->model().kind(), PermissionScreenModel::Kind::systemExtension);
        // Inside the navigation window's card, made on this thread, and no second window.
        EXPECT_EQ(extension->window(), view);
        EXPECT_EQ(extension->thread(), QThread::currentThread());
        EXPECT_TRUE(extension->isVisible());
        EXPECT_EQ(extension->width(), 770);
        EXPECT_GT(extension->height(), 100) << "the screen has its content's height";
        EXPECT_EQ(visibleTopLevelWindows(), windowsBefore);
        EXPECT_FALSE(view->navigationControls()->isVisible());

        way.press(extension->gotItButton());
        pump(20);
        EXPECT_TRUE(settings->hasUserUnderstoodTheProcessOfInstallingSystemExtension());
        EXPECT_EQ(activations, 1);
        EXPECT_EQ(steps->finished, 1);
        window->resetHistory();
        view->closeWindow();
        settings->resetUserDefaults();
    }
}

struct Organization : OrganizationStore {
    std::optional<std::string> organizationId() const override { return "acme"; }
};

// The welcome screen's field had the keyboard; the e-mail screen that replaces it takes it.
struct WelcomeThenEmail : NavigationWindowDataSource {
    std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
        if (screen.kind == Case::welcome) {
            auto welcome = OnboardingStyle::makeScreen<Field>();
            field = welcome->edit;
            return welcome;
        }
        auto model = std::make_shared<AccountLoginViewModel>(
            [](const std::string&, const std::string&) { return platform::Promise<AuthenticatorOutput>([](auto) {}); },
            nullptr);
        auto screenView = OnboardingStyle::makeScreen<AccountLoginViewController>(
            std::make_shared<Organization>(), model, std::shared_ptr<EnvironmentStorable>(), std::shared_ptr<URLOpener>());
        login = screenView;
        return screenView;
    }
    struct Field : QWidget, NavigationController {
        Field() : edit(new QLineEdit(this)) {}
        QLineEdit* edit;
    };
    QLineEdit* field = nullptr;
    std::weak_ptr<AccountLoginViewController> login;
};

TEST(AccountLoginWidget, TheEmailFieldHasTheKeyboardWhenTheScreenComesOn) {
    auto window = NavigationWindowView::makeWindow();
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    ASSERT_NE(view, nullptr);
    auto source = std::make_shared<WelcomeThenEmail>();
    window->dataSources.add(source);
    window->navigate(NavigationScreen::of(Case::welcome), false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    source->field->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return source->field->hasFocus(); }));

    window->navigate(NavigationScreen::of(Case::accountLogin), false);
    auto login = source->login.lock();
    ASSERT_TRUE(login);
    EXPECT_TRUE(pumpUntil([&] { return login->emailInputField()->textField()->hasFocus(); }, 500));
    window->resetHistory();
    view->closeWindow();
}

} // namespace
} // namespace velmora
