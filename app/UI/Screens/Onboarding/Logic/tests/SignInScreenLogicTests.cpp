/*
 * Tests the logic behind the welcome, e-mail, social and permission screens on its own, with
 * lambdas in place of the service, the authenticator and the system prompts. The input tests play
 * short scripts of keystrokes into a new model per row and compare its whole visible state with a
 * table. Promises that stay open freeze a model while its request runs; rejected ones need the
 * main queue to turn before the result shows. The permission tests also check the order of the
 * stored flag, the prompt and the next step, and the thread on which that step is taken.
 */
#include "API/B2BException.h"
#include "testsupport/MainQueueWait.h"
#include "Auth/AuthenticatorError.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/Logic/AccountLoginViewModel.h"
#include "UI/Screens/Onboarding/Logic/PermissionScreenModel.h"
#include "UI/Screens/Onboarding/Logic/SocialLoginViewModel.h"
#include "UI/Screens/Onboarding/Logic/WelcomeViewModel.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/storage/UserDefaults.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace velmora {
namespace {

// Joins the three parts with bars, so a whole event can be compared as one string.
struct Analytics : AnalyticsTracker {
    void track(const std::string& c, const std::string& a, const std::string& l) override {
        events.push_back(c + "|" + a + "|" + l);
    }
    std::vector<std::string> events;
};

// Declared outside the model's request callback, so the identifiers sent can still be read after
// the script has run.
struct Probe {
    std::vector<std::string> requests;
};

// Steps: "type:<text>" (the whole new text), "begin", "end", "return", "submit".
void runWelcome(WelcomeViewModel& model, const std::string& script) {
    // Steps are split at semicolons, so typed text can't contain one, and an empty script does
    // nothing. A step that matches no branch is passed over silently, so a misspelt one shows just
    // as an unexpected state.
    std::istringstream steps(script);
    for (std::string step; std::getline(steps, step, ';');) {
        // Cuts off the five characters of "type:" and keeps the spaces after them, which the
        // trimming rows need.
        if (step.rfind("type:", 0) == 0) model.textDidChange(step.substr(5));
        else if (step == "begin") model.textDidBeginEditing();
        else if (step == "end") model.textDidEndEditing();
        else if (step == "return") model.pressReturn();
        else if (step == "submit") model.submit();
    }
}

TEST(WelcomeScreen, KeystrokesGiveInputStateButtonTooltipAndRequest) {
    const std::string invalid = localizedString("invalid_organization_id_error");
    struct Row {
        const char* script;
        const char* text;       // the field after the steps
        bool red;
        bool button;
        bool tooltip;
        const char* request;    // sent, or ""
    };
    // Typing alone doesn't turn the input red: "acme labs" does so when editing ends or return is
    // pressed. Once red, it is checked again at each keystroke, so "acme lab" stays red without
    // its tooltip and "acmelabs" clears it. Beginning to edit hides the tooltip and keeps the red.
    // Return trims "  acme \n" to "acme" and sends it, while three spaces become an empty text and
    // send nothing. The accented letter, given as its UTF-8 bytes, isn't accepted.
    const Row rows[] = {
        {"", "", false, false, false, ""},
        {"type:a", "a", false, true, false, ""},
        {"type:a;end", "a", false, true, false, ""},
        {"type:acme.labs_1-2", "acme.labs_1-2", false, true, false, ""},
        {"type:acme labs", "acme labs", false, true, false, ""},
        {"type:acme labs;end", "acme labs", true, false, true, ""},
        {"type:acme labs;end;type:acme lab", "acme lab", true, false, false, ""},
        {"type:acme labs;end;type:acmelabs", "acmelabs", false, true, false, ""},
        {"type:acme labs;return", "acme labs", true, false, true, ""},
        {"type:caf\xC3\xA9;return", "caf\xC3\xA9", true, false, true, ""},
        {"type:  acme \n;return", "acme", false, true, false, "acme"},
        {"type:   ;return", "", false, false, false, ""},
        {"type:acme;submit", "acme", false, true, false, "acme"},
        {"type:acme labs;end;begin", "acme labs", true, false, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        Probe probe;
        auto model = std::make_shared<WelcomeViewModel>(
            [&probe](const std::string& id) {
                probe.requests.push_back(id);
                // Neither fulfilled nor rejected, so the model stays in the state it has while the
                // request runs.
                return platform::Promise<std::vector<AuthMethod>>([](auto) {});
            },
            nullptr);
        runWelcome(*model, row.script);
        EXPECT_EQ(model->state().text, row.text);
        EXPECT_EQ(model->state().invalid, row.red);
        EXPECT_EQ(model->state().submitEnabled, row.button);
        EXPECT_EQ(model->state().tooltip.has_value(), row.tooltip);
        if (row.tooltip) {
            EXPECT_EQ(*model->state().tooltip, invalid);
        }
        // The rows hold C strings, so they are turned into std::string to compare contents and not
        // pointers.
        EXPECT_EQ(probe.requests, std::string(row.request).empty() ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{row.request});
        // With a promise that stays open, loading is true exactly in the rows that sent a request.
        EXPECT_EQ(model->state().loading, !std::string(row.request).empty());
    }
}

TEST(WelcomeScreen, PredefinedIdentifierOnlyBeforeTyping) {
    // No request function is needed, because nothing in this test submits.
    auto model = std::make_shared<WelcomeViewModel>(nullptr, nullptr);
    model->predefinedOrganization("preset");
    EXPECT_EQ(model->state().text, "preset");
    // From here on the text is the user's own, and a preset that arrives later must not overwrite
    // it.
    model->textDidChange("mine");
    model->predefinedOrganization("later");
    EXPECT_EQ(model->state().text, "mine");
}

// Errors that don't concern the identifier show their message and leave the input unmarked. The
// type of the exception decides on the event: a B2BException is reported as unsuccessful, while
// any other exception is shown without one.
TEST(WelcomeScreen, OtherErrorsShowTheirTextWithoutEvent) {
    auto analytics = std::make_shared<Analytics>();
    auto model = std::make_shared<WelcomeViewModel>(
        [](const std::string&) {
            return platform::Promise<std::vector<AuthMethod>>::rejected(std::make_exception_ptr(
                B2BException(B2BException::Case::noNetwork, 0, std::string("No internet connection."))));
        },
        analytics);
    model->textDidChange("acme");
    model->submit();
    // The rejection reaches the model through the main queue, so the queue has to run until
    // loading is off. The five seconds are just the limit for a failing test.
    testsupport::runMainQueueUntil([&] { return !model->state().loading; }, std::chrono::seconds(5));
    EXPECT_EQ(model->state().tooltip, std::optional<std::string>("No internet connection."));
    EXPECT_FALSE(model->state().invalid);
    EXPECT_EQ(analytics->events, std::vector<std::string>{"Onboarding|Enter organization ID|Enter organization ID unsuccessful"});

    auto other = std::make_shared<WelcomeViewModel>(
        [](const std::string&) {
            return platform::Promise<std::vector<AuthMethod>>::rejected(std::make_exception_ptr(std::runtime_error("offline")));
        },
        analytics);
    other->textDidChange("acme");
    other->submit();
    testsupport::runMainQueueUntil([&] { return !other->state().loading; }, std::chrono::seconds(5));
    EXPECT_EQ(other->state().tooltip, std::optional<std::string>("offline"));
    // Both models share one tracker, so a count still at 1 shows that the second failure added
    // nothing.
    EXPECT_EQ(analytics->events.size(), 1u);
}

using Field = AccountLoginViewModel::Field;

// Steps: "e:<text>", "p:<text>" (typing), "e-end", "p-end", "e-ret", "p-ret", "signin".
void runAccount(AccountLoginViewModel& model, const std::string& script) {
    // Works like the welcome script: semicolons separate the steps and the two characters of "e:"
    // or "p:" are cut off. "e-end" and "e-ret" don't match the prefix "e:", so the order of these
    // tests does no harm.
    std::istringstream steps(script);
    for (std::string step; std::getline(steps, step, ';');) {
        if (step.rfind("e:", 0) == 0) model.didChange(Field::email, step.substr(2));
        else if (step.rfind("p:", 0) == 0) model.didChange(Field::password, step.substr(2));
        else if (step == "e-end") model.didEndEditing(Field::email);
        else if (step == "p-end") model.didEndEditing(Field::password);
        else if (step == "e-ret") model.didPressReturn(Field::email);
        else if (step == "p-ret") model.didPressReturn(Field::password);
        else if (step == "signin") model.signIn();
    }
}

TEST(EmailScreen, KeystrokesGiveInputStatesButtonTooltipAndRequest) {
    // emailRed, button and tooltip are the state after the last step. sent says whether the login
    // function was called, which here also means that the inputs are locked.
    struct Row {
        const char* script;
        const char* email;
        bool emailRed;
        bool button;
        bool tooltip;
        bool sent;
    };
    // The button needs both an address and a password, and return submits from the password input
    // alone. A bad address such as "ada@" is marked when editing ends or on sign-in, which then
    // sends nothing. While it is red, typing "ada@ " keeps the mark but hides the tooltip, and a
    // good address clears it. Spaces around the address are removed at the end of editing or on
    // sign-in, not while typing.
    const Row rows[] = {
        {"", "", false, false, false, false},
        {"e:ada@acme.io", "ada@acme.io", false, false, false, false},
        {"e:ada@acme.io;p:pw", "ada@acme.io", false, true, false, false},
        {"e:ada@acme.io;p-ret", "ada@acme.io", false, false, false, false},
        {"e:ada@acme.io;p:pw;e-ret", "ada@acme.io", false, true, false, false},
        {"e:ada@acme.io;p:pw;p-ret", "ada@acme.io", false, false, false, true},
        {"e:  ada@acme.io ;e-end", "ada@acme.io", false, false, false, false},
        {"e:ada@;e-end", "ada@", true, false, true, false},
        {"e:ada@;e-end;e:ada@acme.io", "ada@acme.io", false, false, false, false},
        {"e:ada@;e-end;e:ada@ ", "ada@ ", true, false, false, false},
        {"e:ada@;p:pw;signin", "ada@", true, false, true, false},
        {"e:  ada@acme.io ;p:pw;signin", "ada@acme.io", false, false, false, true},
        {"e:ada@acme.io;signin", "ada@acme.io", false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        std::vector<std::string> sent;
        auto model = std::make_shared<AccountLoginViewModel>(
            [&sent](const std::string& email, const std::string& password) {
                sent.push_back(email + "/" + password);
                // Left open on purpose, so that the locked inputs and the disabled button can be
                // seen before an answer.
                return platform::Promise<AuthenticatorOutput>([](auto) {});
            },
            nullptr);
        runAccount(*model, row.script);
        EXPECT_EQ(model->state().email, row.email);
        EXPECT_EQ(model->state().emailInvalid, row.emailRed);
        EXPECT_EQ(model->state().buttonEnabled, row.button);
        EXPECT_EQ(model->state().emailTooltip.has_value(), row.tooltip);
        if (row.tooltip) {
            EXPECT_EQ(*model->state().emailTooltip, localizedString("invalid_email"));
        }
        EXPECT_EQ(sent.size(), row.sent ? 1u : 0u);
        EXPECT_EQ(model->state().inputsEnabled, !row.sent);
    }
}

// A failure that says nothing about the credentials goes to the error box. The inputs stay
// unmarked and the button stays on, so the same entries can be sent again, unlike after wrong
// credentials.
TEST(EmailScreen, OtherErrorsGoToTheBoxWithoutEvent) {
    auto analytics = std::make_shared<Analytics>();
    auto model = std::make_shared<AccountLoginViewModel>(
        [](const std::string&, const std::string&) {
            return platform::Promise<AuthenticatorOutput>::rejected(std::make_exception_ptr(std::runtime_error("down")));
        },
        analytics);
    runAccount(*model, "e:ada@acme.io;p:pw;signin");
    // The inputs are unlocked when the login has ended, either way, so this is the sign that the
    // rejection was handled.
    testsupport::runMainQueueUntil([&] { return model->state().inputsEnabled; }, std::chrono::seconds(5));
    EXPECT_EQ(model->state().error, std::optional<std::string>("down"));
    EXPECT_FALSE(model->state().emailInvalid);
    EXPECT_TRUE(model->state().buttonEnabled);
    EXPECT_TRUE(analytics->events.empty());
}

// The flag picks the host, true standing for the test environment; the path is the same for both.
TEST(EmailScreen, ResetLinkFollowsTheEnvironment) {
    EXPECT_EQ(AccountLoginViewModel::forgotPasswordURL(false), "https://app.velmora.io/forgot-password");
    EXPECT_EQ(AccountLoginViewModel::forgotPasswordURL(true), "https://app.test.velmora.io/forgot-password");
}

TEST(SocialScreen, SignInStatesAndAlerts) {
    struct Row {
        const char* name;
        bool force;
        std::exception_ptr error;  // none: didAuth
        bool alert;
        const char* event;
    };
    // Cancelling is the user's own choice and raises no alert, while a refusal by the service
    // does. Both are reported with the same unsuccessful event.
    const Row rows[] = {
        {"forced, signed in", true, nullptr, false, "Login|Login with Okta|Login successful"},
        {"cancelled", true, std::make_exception_ptr(AuthenticatorError(AuthenticatorError::Case::appCancelled)), false,
         "Login|Login with Okta|Login unsucessful"},
        {"refused", true, std::make_exception_ptr(B2BException(B2BException::Case::invalidOktaAuthToken, 1013, "Okta")),
         true, "Login|Login with Okta|Login unsucessful"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto analytics = std::make_shared<Analytics>();
        // Holds the open end of the promise, so the test can look at the state during sign-in and
        // settle it afterwards.
        std::optional<platform::Seal<AuthenticatorOutput>> seal;
        std::vector<std::string> methods;
        auto model = std::make_shared<SocialLoginViewModel>(
            AuthMethod::okta, row.force,
            [&](const std::string& raw) {
                methods.push_back(raw);
                return platform::Promise<AuthenticatorOutput>([&](platform::Seal<AuthenticatorOutput> s) { seal = s; });
            },
            [] {}, analytics);
        // A forced sign-in starts as soon as the view has loaded. This call is also what fills
        // seal, so the lines that settle it must come later.
        model->viewDidLoad();
        EXPECT_EQ(methods, std::vector<std::string>{"okta"});
        EXPECT_TRUE(model->state().signingIn);
        // Coming back to the app while the sign-in is still open offers the help for login
        // problems; it disappears again when the sign-in ends.
        model->applicationDidBecomeActive();
        EXPECT_TRUE(model->state().loginIssueVisible);
        if (row.error) {
            seal->reject(row.error);
        } else {
            seal->fulfill(AuthenticatorOutput::didAuth);
        }
        testsupport::runMainQueueUntil([&] { return !model->state().signingIn; }, std::chrono::seconds(5));
        EXPECT_FALSE(model->state().loginIssueVisible);
        EXPECT_EQ(model->state().alertMessage.has_value(), row.alert);
        EXPECT_EQ(analytics->events, std::vector<std::string>{row.event});
    }
    // Not forced: waits for the button.
    std::vector<std::string> methods;
    // Without force, loading the view asks for nothing. As no sign-in is running, becoming active
    // doesn't offer the help either.
    auto waiting = std::make_shared<SocialLoginViewModel>(
        AuthMethod::google, false,
        [&](const std::string& raw) {
            methods.push_back(raw);
            return platform::Promise<AuthenticatorOutput>([](auto) {});
        },
        [] {}, nullptr);
    waiting->viewDidLoad();
    EXPECT_TRUE(methods.empty());
    waiting->applicationDidBecomeActive();
    EXPECT_FALSE(waiting->state().loginIssueVisible);
}

TEST(PermissionScreens, ButtonsStoreTheirFlagAndGoOn) {
    auto settings = std::make_shared<AppSettings>();
    // Clears flags left in the user defaults by an earlier test, which would make the first check
    // meaningless; the reset at the end does the same for later tests.
    settings->resetUserDefaults();
    std::vector<std::string> log;
    std::function<void()> answer;
    // Notes whether the flag is already set at the moment the prompt is asked for. The flag has to
    // be stored first, so it is there even while the prompt is still unanswered.
    auto profile = PermissionScreenModel::vpnProfile(settings, [&](std::function<void()> ok, std::function<void()> fail) {
        log.push_back(settings->hasUserUnderstoodTheProcessOfCreatingVPNProfile() ? "flag before prompt" : "no flag");
        // Keeps the failing answer for a call after gotIt() has returned, as a prompt that takes
        // its time would do.
        answer = fail;
        (void)ok;
    });
    profile->onSuccess = [&] { log.push_back("success"); };
    profile->onFailure = [&] { log.push_back("failure"); };
    profile->gotIt();
    answer();
    EXPECT_EQ(log, (std::vector<std::string>{"flag before prompt", "failure"}));
    // A failed prompt doesn't take the flag back: it records that the button was pressed, not that
    // a profile exists.
    EXPECT_TRUE(settings->hasUserUnderstoodTheProcessOfCreatingVPNProfile());

    log.clear();
    // The activation gets no callback to answer with, so this screen goes on right after starting
    // it: "activation" and then "done", both within gotIt().
    auto extension = PermissionScreenModel::systemExtension(settings, [&] { log.push_back("activation"); },
                                                            [&] { log.push_back("done"); });
    extension->gotIt();
    EXPECT_EQ(log, (std::vector<std::string>{"activation", "done"}));
    EXPECT_TRUE(settings->hasUserUnderstoodTheProcessOfInstallingSystemExtension());
    settings->resetUserDefaults();
}

// The profile store answers on a thread of its own: the next screen is still made on the
// main thread (a widget made on the store's thread never receives a click).
TEST(PermissionScreens, TheProfileAnswerFromAnotherThreadGoesOnOnTheMainThread) {
    auto settings = std::make_shared<AppSettings>();
    settings->resetUserDefaults();
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "success" : "failure");
        // Lives outside the prompt's lambda so the test can join it; destroying a thread that is
        // still joinable ends the program.
        std::thread store;
        auto profile = PermissionScreenModel::vpnProfile(settings, [&](std::function<void()> ok, std::function<void()> fail) {
            // The chosen answer is copied into the thread's closure, since the parameters are gone
            // once the prompt's lambda returns.
            store = std::thread([answer = succeeds ? ok : fail] { answer(); });
        });
        int calls = 0;
        bool onMain = false;
        // Serves both outcomes, so the test looks at how often and where the model goes on and not
        // at which callback it picked.
        auto next = [&] {
            ++calls;
            onMain = platform::isMainThread();
        };
        profile->onSuccess = next;
        profile->onFailure = next;
        profile->gotIt();
        // The main thread waits here without turning its queue. The answer must therefore hand the
        // next step to the queue and return; if it waited for the main thread, the two would block
        // each other.
        store.join();
        EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return calls > 0; }, std::chrono::seconds(5)));
        // The one answer from the store must lead to one step forward, not a second screen.
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
    }
    settings->resetUserDefaults();
}

} // namespace
} // namespace velmora
