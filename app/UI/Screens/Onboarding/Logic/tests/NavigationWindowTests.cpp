#include "UI/Screens/Onboarding/Logic/NavigationWindow.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Case = NavigationScreen::Case;

struct RecordingPresenter : NavigationWindowPresenter {
    void refresh(const NavigationWindowRefresh& value) override { refreshes.push_back(value); }
    void closeWindow() override { ++closes; }
    void showWindow() override { ++shows; }
    std::vector<NavigationWindowRefresh> refreshes;
    int closes = 0;
    int shows = 0;
};

struct Probe : NavigationController {
    Probe(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    void prepareForReturn() override { log.push_back("return " + name); }
    void handleCloseRequest() override { log.push_back("close " + name); }
    std::string name;
    std::vector<std::string>& log;
};

// Answers every screen but criticalVersion, each time with a new controller.
struct Source : NavigationWindowDataSource {
    std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
        if (screen.kind == Case::criticalVersion) return nullptr;
        asked.push_back(caseName(screen.kind));
        return std::make_shared<Probe>(caseName(screen.kind), log);
    }
    std::vector<std::string> asked;
    std::vector<std::string> log;
};

struct Closer : NavigationWindowDelegate {
    void navigationWindowDidClose(bool byButton) override { closes.push_back(byButton); }
    std::vector<bool> closes;
};

struct Presenting : WindowPresentingDelegate {
    bool keepsWindowAboveOthers() override { return above; }
    bool above = false;
};

const std::map<std::string, Case>& cases() {
    static const std::map<std::string, Case> table{
        {"chooseLogin", Case::chooseLogin},       {"socialLogin", Case::socialLogin},
        {"chooseSetupMethod", Case::chooseSetupMethod}, {"enableSMS", Case::enableSMS},
        {"verifyCode", Case::verifyCode},         {"showRecoveryCodes", Case::showRecoveryCodes},
        {"showAlert", Case::showAlert},           {"suggestTOTPApp", Case::suggestTOTPApp},
        {"scanQRCode", Case::scanQRCode},         {"enterRecoveryCode", Case::enterRecoveryCode},
        {"welcome", Case::welcome},               {"criticalVersion", Case::criticalVersion},
        {"accountLogin", Case::accountLogin},     {"vpnProfile", Case::vpnProfile},
        {"systemExtension", Case::systemExtension},
    };
    return table;
}

std::string names(const std::vector<NavigationScreenController>& stack) {
    std::string out;
    for (const auto& entry : stack) out += (out.empty() ? "" : ",") + std::string(caseName(entry.screen.kind));
    return out;
}

struct Fixture {
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::shared_ptr<NavigationWindow> window = NavigationWindow::make(presenter);
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<Closer> closer = std::make_shared<Closer>();
    Fixture() {
        window->dataSources.add(source);
        window->navigationDelegates.add(closer);
    }
    // "welcome", "!vpnProfile" (clearing), "<" back, ">" forward, "pop", "reset", "x" close button.
    void run(const std::string& script) {
        std::istringstream words(script);
        for (std::string word; words >> word;) {
            if (word == "<") window->goBack();
            else if (word == ">") window->goForward();
            else if (word == "pop") window->popToLastNonTwoFactorScreen();
            else if (word == "reset") window->resetHistory();
            else if (word == "x") window->handleCloseButton();
            else if (word[0] == '!') window->navigate(NavigationScreen::of(cases().at(word.substr(1))), true);
            else window->navigate(NavigationScreen::of(cases().at(word)), false);
        }
    }
    std::string current() const {
        return window->currentScreen() ? caseName(window->currentScreen()->screen.kind) : "none";
    }
};

TEST(NavigationWindow, SequencesGiveStacksCurrentScreenAndControls) {
    struct Row {
        const char* script;
        const char* back;
        const char* current;
        const char* forward;
        bool controls;
        const char* returns;  // prepareForReturn calls, in order
    };
    const Row rows[] = {
        {"welcome", "", "welcome", "", false, ""},
        {"accountLogin", "", "accountLogin", "", false, ""},
        {"welcome accountLogin", "welcome", "accountLogin", "", true, ""},
        {"welcome !accountLogin", "welcome", "accountLogin", "", true, ""},
        {"!welcome", "", "welcome", "", false, ""},
        {"welcome chooseLogin accountLogin !vpnProfile", "accountLogin", "vpnProfile", "", false, ""},
        {"welcome chooseLogin <", "", "welcome", "chooseLogin", false, "welcome"},
        {"welcome chooseLogin < >", "welcome", "chooseLogin", "", true, "welcome"},
        {"welcome chooseLogin < socialLogin", "welcome", "socialLogin", "", true, "welcome"},
        {"welcome accountLogin verifyCode <", "welcome", "accountLogin", "", true, "accountLogin"},
        {"welcome chooseLogin socialLogin < <", "", "welcome", "socialLogin,chooseLogin", false, "chooseLogin welcome"},
        {"<", "", "none", "", false, ""},
        {">", "", "none", "", false, ""},
        {"welcome socialLogin verifyCode enterRecoveryCode pop", "welcome", "socialLogin", "", true, "socialLogin"},
        {"chooseSetupMethod enableSMS verifyCode pop", "", "none", "", false, ""},
        {"welcome accountLogin verifyCode < > pop", "", "welcome", "", false, "accountLogin welcome"},
        {"welcome accountLogin verifyCode enterRecoveryCode pop", "welcome", "accountLogin", "", true, "accountLogin"},
        {"welcome chooseLogin < reset", "", "none", "", false, "welcome"},
        {"welcome criticalVersion", "welcome", "criticalVersion", "", true, ""},
        {"welcome verifyCode showRecoveryCodes", "welcome,verifyCode", "showRecoveryCodes", "", false, ""},
        {"welcome verifyCode showAlert", "welcome,verifyCode", "showAlert", "", false, ""},
    };
    for (const auto& row : rows) {
        Fixture fixture;
        fixture.run(row.script);
        SCOPED_TRACE(row.script);
        EXPECT_EQ(names(fixture.window->backStack()), row.back);
        EXPECT_EQ(fixture.current(), row.current);
        EXPECT_EQ(names(fixture.window->forwardStack()), row.forward);
        std::string returns;
        for (const auto& line : fixture.source->log) returns += (returns.empty() ? "" : " ") + line.substr(7);
        EXPECT_EQ(returns, row.returns);
        if (fixture.window->currentScreen()) {
            const auto& last = fixture.presenter->refreshes.back();
            EXPECT_EQ(last.controlsVisible, row.controls);
            EXPECT_EQ(last.backEnabled, !fixture.window->backStack().empty());
            EXPECT_EQ(last.forwardEnabled, !fixture.window->forwardStack().empty());
        }
    }
}

TEST(NavigationWindow, BackToTheEmailScreenDisablesForward) {
    Fixture fixture;
    fixture.run("welcome accountLogin verifyCode < ");
    EXPECT_FALSE(fixture.presenter->refreshes.back().forwardEnabled);
    EXPECT_TRUE(fixture.presenter->refreshes.back().backEnabled);
}

TEST(NavigationWindow, ScreenSizesAndFamilies) {
    for (const auto& [name, kind] : cases()) {
        auto screen = NavigationScreen::of(kind);
        bool permission = kind == Case::vpnProfile || kind == Case::systemExtension;
        EXPECT_EQ(screen.contentWidth(), permission ? 770 : 500) << name;
        // The window is as wide as its widest screen, so no screen is ever cut.
        EXPECT_LE(screen.contentWidth(), NavigationScreen::windowWidth) << name;
        bool free = permission || kind == Case::showAlert || kind == Case::criticalVersion;
        EXPECT_EQ(screen.contentHeight().has_value(), !free) << name;
        bool twoFactor = kind >= Case::chooseSetupMethod && kind <= Case::enterRecoveryCode;
        EXPECT_EQ(screen.isTwoFactor(), twoFactor) << name;
    }
}

TEST(NavigationWindow, UnansweredScreenIsKeptWithoutController) {
    Fixture fixture;
    fixture.run("welcome criticalVersion");
    ASSERT_TRUE(fixture.window->currentScreen());
    EXPECT_EQ(fixture.window->currentScreen()->controller, nullptr);
    EXPECT_EQ(fixture.presenter->refreshes.back().current->screen.kind, Case::criticalVersion);
}

TEST(NavigationWindow, EarliestAddedSourceWinsAndGoneSourcesAreDropped) {
    auto presenter = std::make_shared<RecordingPresenter>();
    auto window = NavigationWindow::make(presenter);
    auto first = std::make_shared<Source>();
    auto second = std::make_shared<Source>();
    {
        auto gone = std::make_shared<Source>();
        window->dataSources.add(gone);
    }
    window->dataSources.add(first);
    window->dataSources.add(second);
    window->navigate(NavigationScreen::of(Case::welcome), false);
    EXPECT_EQ(first->asked.size(), 1u);
    EXPECT_EQ(second->asked.size(), 1u);
    auto* probe = dynamic_cast<Probe*>(window->currentScreen()->controller.get());
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(&probe->log, &first->log);
    EXPECT_EQ(window->dataSources.weakDelegates.size(), 2u);
}

TEST(NavigationWindow, CentresOnlyTheFirstScreenAndFloatsWhenAsked) {
    Fixture fixture;
    auto presenting = std::make_shared<Presenting>();
    fixture.window->presentingDelegate = presenting;
    fixture.run("welcome");
    presenting->above = true;
    fixture.run("accountLogin");
    ASSERT_EQ(fixture.presenter->refreshes.size(), 2u);
    EXPECT_TRUE(fixture.presenter->refreshes[0].center);
    EXPECT_FALSE(fixture.presenter->refreshes[0].keepsAboveOthers);
    EXPECT_FALSE(fixture.presenter->refreshes[1].center);
    EXPECT_TRUE(fixture.presenter->refreshes[1].keepsAboveOthers);
    fixture.run("reset");
    EXPECT_FALSE(fixture.presenter->refreshes.back().current.has_value());
    fixture.run("welcome");
    EXPECT_TRUE(fixture.presenter->refreshes.back().center);
}

TEST(NavigationWindow, CloseButtonAndCloseTellTheDelegates) {
    Fixture fixture;
    auto later = std::make_shared<Closer>();
    fixture.window->navigationDelegates.add(later);
    std::vector<std::string> order;
    fixture.run("x");  // no screen: nothing
    EXPECT_EQ(fixture.presenter->closes, 0);
    fixture.run("welcome verifyCode showRecoveryCodes x");
    EXPECT_EQ(fixture.presenter->closes, 0);
    EXPECT_EQ(fixture.source->log, std::vector<std::string>{"close showRecoveryCodes"});
    fixture.run("enterRecoveryCode x");
    EXPECT_EQ(fixture.presenter->closes, 1);
    EXPECT_EQ(fixture.closer->closes, std::vector<bool>{true});
    EXPECT_EQ(later->closes, std::vector<bool>{true});
    fixture.window->close();
    EXPECT_EQ(fixture.closer->closes, (std::vector<bool>{true, false}));
}

TEST(NavigationWindow, ExistingFindsALiveWindow) {
    auto presenter = std::make_shared<RecordingPresenter>();
    {
        auto window = NavigationWindow::make(presenter);
        EXPECT_EQ(NavigationWindow::existing(), window);
    }
    EXPECT_EQ(NavigationWindow::existing(), nullptr);
}

} // namespace
} // namespace velmora
