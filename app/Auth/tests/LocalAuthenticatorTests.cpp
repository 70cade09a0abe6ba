/*
 * Drives LocalAuthenticator through enabling, disabling, changing and checking the fallback
 * passcode without real biometrics or windows. A shared Script decides what the biometric check
 * answers, and ScriptedPresenter plays the member typing passcodes, while storage, validator and
 * authenticator are the real classes. Replies arrive from a background queue, so the fixture's
 * helpers run the main loop before results are read. Table tests reuse one fixture for their rows
 * and therefore have to reset passcode, counters and script each time. The last tests cover the
 * stored hash, the passcode length rule and the connect text.
 */
#include "../../Core/tests/CoreTestSupport.h"
#include "testsupport/MainQueueWait.h"

#include "Auth/LocalAuthenticator.h"
#include "Auth/LocalAuthenticatorCopy.h"
#include "Auth/LocalAuthenticatorError.h"
#include "Auth/LocalPasscodeValidator.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

using platform::LAError;
using platform::LAErrorCode;
using platform::LAPolicy;

// A scripted check: whether biometrics can be evaluated (and the check's error), and the
// evaluation's answer, delivered from another thread like the system's.
struct ScriptedContext : platform::LAContext {
    // Held by shared pointer outside the context, so a test can change the answers after the
    // authenticator is built and can read what was asked after a context is gone.
    struct Script {
        bool canEvaluate = false;
        std::optional<LAError> checkError;
        bool success = false;
        std::optional<LAError> evaluationError;
        std::vector<std::string> evaluations;  // "policy|reason"
        std::string cancelTitle;
    };
    explicit ScriptedContext(std::shared_ptr<Script> script) : script(std::move(script)) {}
    void setLocalizedCancelTitle(const std::string& title) override { script->cancelTitle = title; }
    // Availability is asked for biometrics even in flows that then evaluate the owner policy. The
    // error is overwritten on each call, so a leftover from the caller cannot survive.
    bool canEvaluatePolicy(LAPolicy policy, std::optional<LAError>& error) override {
        EXPECT_EQ(policy, LAPolicy::deviceOwnerAuthenticationWithBiometrics);
        error = script->checkError;
        return script->canEvaluate;
    }
    void evaluatePolicy(LAPolicy policy, const std::string& reason,
                        std::function<void(bool, std::optional<LAError>)> reply) override {
        script->evaluations.push_back(
            std::string(policy == LAPolicy::deviceOwnerAuthentication ? "owner" : "biometrics") + "|" + reason);
        // The answer is copied when the evaluation starts, so a later change to the script cannot
        // alter a reply in flight or race with the background thread.
        platform::DispatchQueue::global()->async(
            [reply, success = script->success, error = script->evaluationError] { reply(success, error); });
    }
    std::shared_ptr<Script> script;
};

// Each show is one window: it tries the scripted entries in order until one is accepted;
// when they run out the member closes the window.
struct ScriptedPresenter : LocalAuthenticatorSetupUIPresenter, LocalAuthenticatorUIPresenter {
    // The handler rejects an entry by throwing LocalAuthenticatorError, which keeps the window
    // open for the next entry; returning normally closes it. Other exception types are not caught
    // here and would fail the test. With no window scripted, the entry list is empty and the
    // window closes at once.
    void showPasscode(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) override {
        shown.push_back(purpose);
        std::vector<std::string> entries;
        if (!windows.empty()) {
            // The entries are copied and the window removed before the handler runs, because
            // accepting an entry can open the next window from inside this call. Popping
            // afterwards would give the nested window the same entries again.
            entries = windows.front();
            windows.pop_front();
        }
        for (const auto& entry : entries) {
            try {
                handler(entry);
                log.push_back("accepted");
                return;
            } catch (const LocalAuthenticatorError& error) {
                log.push_back(error.what());
            }
        }
        log.push_back("closed");
    }
    std::deque<std::vector<std::string>> windows;
    std::vector<LocalPasscodePurpose> shown;
    std::vector<std::string> log;
};

// Fixed texts let tests compare the recorded reasons exactly, apart from translations.
struct Copy : LocalAuthenticatorCopyProvider {
    std::string cancelTitle() const override { return "Cancel"; }
    std::string enableReason() const override { return "enable"; }
    std::string disableReason() const override { return "disable"; }
    std::string connectReason(const std::string& gateway) const override { return "connect to " + gateway; }
};

class LocalAuthenticatorTest : public ::testing::Test {
protected:
    // Declared first so that it is constructed before the storage and destroyed after it.
    testsupport::TempHome home;
    std::shared_ptr<ScriptedContext::Script> script = std::make_shared<ScriptedContext::Script>();
    std::shared_ptr<testing::RecordingLineLogger> logger = std::make_shared<testing::RecordingLineLogger>();
    // Even with nullptr passed in, the storage ends up with a keychain of its own, which a later
    // test writes to directly.
    std::shared_ptr<LocalPasscodeStorage> storage =
        std::make_shared<LocalPasscodeStorage>(nullptr, LocalPasscodeStorage::Limits::minimum());
    std::shared_ptr<LocalAuthenticator> authenticator = std::make_shared<LocalAuthenticator>(
        storage, std::make_shared<LocalPasscodeValidator>(), std::make_shared<Copy>(),
        [s = script] { return std::make_shared<ScriptedContext>(s); }, logger);
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    int changes = 0;
    platform::ObserverToken observer;

    // One presenter serves both the setup and the authentication role, so shown and log keep a
    // single order across flows.
    LocalAuthenticatorTest() {
        authenticator->setupUIPresenter = presenter;
        authenticator->authUIPresenter = presenter;
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::biometricsDidChangeKey, nullptr, [this](const platform::Notification&) { ++changes; });
    }

    // Runs a flow to its end: the completion's calls, once the main queue is quiet.
    int run(const std::function<void(std::function<void()>)>& flow) {
        int calls = 0;
        flow([&calls] { ++calls; });
        // A fixed wait is needed because the absence of a call can only be seen after giving it
        // time. The completion refers to a local counter, so it must not run after this method
        // returns.
        platform::RunLoop::runFor(std::chrono::milliseconds(60));
        return calls;
    }
    // Collects each answer as text, so a table row can express both the value and how often the
    // completion ran.
    std::vector<std::string> answers(const std::string& gateway) {
        std::vector<std::string> out;
        authenticator->authenticate(gateway, [&out](bool ok) { out.push_back(ok ? "true" : "false"); });
        platform::RunLoop::runFor(std::chrono::milliseconds(60));
        return out;
    }
    // Keeps the kind alone and drops details such as the gateway name, which the authentication
    // test compares separately.
    std::vector<LocalPasscodePurpose::Case> purposes() const {
        std::vector<LocalPasscodePurpose::Case> out;
        for (const auto& p : presenter->shown) out.push_back(p.kind);
        return out;
    }
};

using P = LocalPasscodePurpose::Case;

TEST_F(LocalAuthenticatorTest, EnablingWithoutBiometricsAsksForAPasscode) {
    script->checkError = LAError{LAErrorCode::biometryNotAvailable, "No sensor"};
    // Both entries belong to one window: abc is one character short of the minimum of four and is
    // refused, then abcd is accepted in the same window.
    presenter->windows = {{"abc", "abcd"}};
    EXPECT_EQ(run([&](auto done) { authenticator->enableBiometrics(done); }), 1);
    EXPECT_EQ(purposes(), std::vector<P>{P::enablePasscode});
    EXPECT_EQ(presenter->log, (std::vector<std::string>{"invalidPasscode", "accepted"}));
    EXPECT_TRUE(authenticator->hasFallbackPasscode());
    EXPECT_TRUE(authenticator->fallbackPasscodeMatches("abcd"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logger->count("error: [LocalAuthenticator] An evaluation check error occured while trying to enable "
                            "biometrics: No sensor"),
              1u);
    EXPECT_TRUE(script->evaluations.empty());
    // The cancel title is set before it is known whether a sheet will appear, so it is recorded
    // even though no evaluation took place.
    EXPECT_EQ(script->cancelTitle, "Cancel");
}

TEST_F(LocalAuthenticatorTest, EnablingAfterABiometricCheck) {
    struct Row {
        bool success;
        std::optional<LAError> error;
        std::vector<P> screens;
        bool stored;
        const char* logLine;
    };
    // A successful check leads on to the passcode window. A failed one ends the flow with a log
    // line but still runs the completion, and a failure without an error is logged as No
    // description.
    const Row rows[] = {
        {true, std::nullopt, {P::enableBiometrics}, true, nullptr},
        {false, LAError{LAErrorCode::userCancel, "Canceled by user."}, {}, false,
         "error: [LocalAuthenticator] An error occured while trying to enable biometrics: Canceled by user."},
        {false, std::nullopt, {}, false,
         "error: [LocalAuthenticator] An error occured while trying to enable biometrics: No description"},
    };
    for (const auto& row : rows) {
        // The successful row leaves 1234 stored, which would make the following rows look as if
        // they had stored it.
        storage->removePasscode();
        presenter->shown.clear();
        logger->clear();
        script->canEvaluate = true;
        script->success = row.success;
        script->evaluationError = row.error;
        // Scripted for the failing rows as well: if a window opened by mistake, the entry would be
        // accepted and the stored check would fail.
        presenter->windows = {{"1234"}};
        EXPECT_EQ(run([&](auto done) { authenticator->enableBiometrics(done); }), 1);
        EXPECT_EQ(purposes(), row.screens);
        EXPECT_EQ(authenticator->hasFallbackPasscode(), row.stored);
        if (row.logLine) {
            EXPECT_EQ(logger->count(row.logLine), 1u);
        }
        // Enabling evaluates the owner policy, which also accepts the device passcode, unlike
        // connecting, which asks for biometrics.
        EXPECT_EQ(script->evaluations.back(), "owner|enable");
    }
}

TEST_F(LocalAuthenticatorTest, DisablingBranches) {
    struct Row {
        const char* name;
        bool canEvaluate;
        bool success;
        std::optional<LAErrorCode> error;
        std::vector<std::string> entries;
        std::vector<P> screens;
        int completions;
        bool storedAfter;
    };
    // Two ways of giving up differ: closing the passcode window ends without a completion, while
    // cancelling the system sheet runs it once. Both keep the passcode. The fallback button is the
    // one sheet error here that leads to the passcode window; a lockout does not.
    const Row rows[] = {
        {"no biometrics, right passcode", false, false, std::nullopt, {"wrong", "1234"}, {P::disable}, 1, false},
        {"no biometrics, window closed", false, false, std::nullopt, {"wrong"}, {P::disable}, 0, true},
        {"biometrics succeed", true, true, std::nullopt, {}, {}, 1, false},
        {"fallback button", true, false, LAErrorCode::userFallback, {"1234"}, {P::disable}, 1, false},
        {"sheet cancelled", true, false, LAErrorCode::userCancel, {}, {}, 1, true},
        {"locked out", true, false, LAErrorCode::biometryLockout, {}, {}, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        authenticator->setFallbackPasscode(std::string("1234"));
        // Reset after storing the passcode, because storing it where the previous row removed it
        // posts a change of its own.
        changes = 0;
        presenter->shown.clear();
        script->canEvaluate = row.canEvaluate;
        script->success = row.success;
        script->evaluationError = row.error ? std::optional(LAError{*row.error, "sheet"}) : std::nullopt;
        presenter->windows = {row.entries};
        EXPECT_EQ(run([&](auto done) { authenticator->disableBiometrics(done); }), row.completions);
        EXPECT_EQ(purposes(), row.screens);
        EXPECT_EQ(authenticator->hasFallbackPasscode(), row.storedAfter);
        // The notification follows the actual removal and not the completion: a cancelled sheet
        // completes but posts nothing.
        EXPECT_EQ(changes, row.storedAfter ? 0 : 1);
    }
}

TEST_F(LocalAuthenticatorTest, DisablingWithNothingStoredCompletesAtOnce) {
    // With no passcode there is nothing to confirm, so the completion runs without a window.
    EXPECT_EQ(run([&](auto done) { authenticator->disablePasscode(done); }), 1);
    EXPECT_TRUE(presenter->shown.empty());
}

TEST_F(LocalAuthenticatorTest, ChangingNeedsTheOldPasscodeAndPostsNothing) {
    authenticator->setFallbackPasscode(std::string("1234"));
    changes = 0;
    // The first window is for the old passcode, the second for the new one. 0000 is well formed
    // but does not match, whereas xy fails on length.
    presenter->windows = {{"0000", "1234"}, {"xy", "5678"}};
    EXPECT_EQ(run([&](auto done) { authenticator->changePasscode(done); }), 1);
    EXPECT_EQ(purposes(), (std::vector<P>{P::changeOld, P::changeNew}));
    // The second window runs inside the handler call that accepts 1234. Hence the log reads 0000
    // refused, xy refused, 5678 accepted, and last the outer 1234 accepted.
    EXPECT_EQ(presenter->log,
              (std::vector<std::string>{"incorrectPasscode", "invalidPasscode", "accepted", "accepted"}));
    EXPECT_TRUE(authenticator->fallbackPasscodeMatches("5678"));
    EXPECT_FALSE(authenticator->fallbackPasscodeMatches("1234"));
    // Replacing one passcode with another leaves the feature switched on, so observers are not
    // told.
    EXPECT_EQ(changes, 0);
}

TEST_F(LocalAuthenticatorTest, ChangingEndsSilentlyWhenTheNewWindowCloses) {
    authenticator->setFallbackPasscode(std::string("1234"));
    // The old passcode is confirmed, then the empty list closes the second window. The old
    // passcode must stay in force, as it is replaced only once a new one is accepted.
    presenter->windows = {{"1234"}, {}};
    EXPECT_EQ(run([&](auto done) { authenticator->changePasscode(done); }), 0);
    EXPECT_TRUE(authenticator->fallbackPasscodeMatches("1234"));
}

TEST_F(LocalAuthenticatorTest, AuthenticateBranches) {
    struct Row {
        const char* name;
        bool stored;
        bool canEvaluate;
        bool success;
        std::optional<LAErrorCode> error;
        std::vector<std::string> entries;
        std::vector<std::string> answers;
        bool screenShown;
    };
    // In contrast to the setup flows, a closed window here gives an explicit false, so the caller
    // is not left waiting. With neither biometrics nor a passcode the answer is false without a
    // window.
    const Row rows[] = {
        {"biometrics succeed", true, true, true, std::nullopt, {}, {"true"}, false},
        {"fallback, right passcode after a wrong one", true, true, false, LAErrorCode::userFallback,
         {"9999", "1234"}, {"true"}, true},
        {"sheet cancelled", true, true, false, LAErrorCode::userCancel, {}, {"false"}, false},
        {"no biometrics, right passcode", true, false, false, std::nullopt, {"1234"}, {"true"}, true},
        {"no biometrics, window closed", true, false, false, std::nullopt, {"9999"}, {"false"}, true},
        {"no biometrics, nothing stored", false, false, false, std::nullopt, {}, {"false"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Storing nullopt removes the passcode left by the previous row.
        authenticator->setFallbackPasscode(row.stored ? std::optional<std::string>("1234") : std::nullopt);
        presenter->shown.clear();
        script->canEvaluate = row.canEvaluate;
        script->success = row.success;
        script->evaluationError = row.error ? std::optional(LAError{*row.error, "sheet"}) : std::nullopt;
        presenter->windows = {row.entries};
        EXPECT_EQ(answers("Frankfurt"), row.answers);
        EXPECT_EQ(presenter->shown.size(), row.screenShown ? 1u : 0u);
        if (row.screenShown) {
            EXPECT_EQ(presenter->shown[0], LocalPasscodePurpose::authenticate("Frankfurt"));
        }
        // The list keeps growing over the rows, so its last entry belongs to this row only if an
        // evaluation took place.
        if (row.canEvaluate) {
            EXPECT_EQ(script->evaluations.back(), "biometrics|connect to Frankfurt");
        }
    }
}

TEST_F(LocalAuthenticatorTest, WithoutPresentersNothingIsShownAndNoCompletionRuns) {
    // Without a presenter there is no way to ask for a passcode, so the flow ends with nothing
    // stored and no completion.
    authenticator->setupUIPresenter.reset();
    EXPECT_EQ(run([&](auto done) { authenticator->enablePasscode(done); }), 0);
    EXPECT_FALSE(authenticator->hasFallbackPasscode());
}

TEST_F(LocalAuthenticatorTest, NotificationsOnlyBetweenNoneAndSome) {
    authenticator->setFallbackPasscode(std::string("1234"));
    authenticator->setFallbackPasscode(std::string("5678"));
    authenticator->setFallbackPasscode(std::nullopt);
    authenticator->setFallbackPasscode(std::nullopt);
    // The first call goes from none to some and the third from some to none, giving 2. Replacing
    // 1234 by 5678 and clearing twice add nothing.
    EXPECT_EQ(changes, 2);
}

TEST_F(LocalAuthenticatorTest, ConnectionCodeSeesFailureAsTheInverse) {
    script->canEvaluate = true;
    script->success = true;
    std::vector<bool> failed;
    authenticator->confirmConnection("Office", [&](bool f) { failed.push_back(f); });
    // The reply starts on another thread, so the loop runs until it arrives, for up to five
    // seconds. A successful check is reported as false, since the value means failed.
    testsupport::runMainQueueUntil([&] { return !failed.empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(failed, std::vector<bool>{false});
}

// The item holds neither the passcode nor either normal form of it; canonically
// equivalent entries match.
TEST_F(LocalAuthenticatorTest, ItemHoldsOnlyAHash) {
    const std::string nfc = "caf\xC3\xA9-p\xC3\xA4ss";      // é and ä precomposed
    const std::string nfd = "cafe\xCC\x81-pa\xCC\x88ss";    // e + U+0301, a + U+0308
    // Stored in decomposed form, so the match with the precomposed text below proves that both are
    // normalized before hashing.
    ASSERT_TRUE(storage->setPasscode(nfd));
    std::string bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::Keychain::storeFolder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bytes += text.str();
    }
    // Without this check the searches below would also pass if no file had been found.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(nfc), std::string::npos);
    EXPECT_EQ(bytes.find(nfd), std::string::npos);
    EXPECT_EQ(bytes.find("p\xC3\xA4ss"), std::string::npos);
    EXPECT_TRUE(storage->matches(nfc));
    EXPECT_TRUE(storage->matches(nfd));
    // Normalization joins equivalent spellings but does not strip accents.
    EXPECT_FALSE(storage->matches("cafe-pass"));
}

TEST_F(LocalAuthenticatorTest, AnItemThatIsNoHashNeverMatches) {
    for (const std::string& value : std::vector<std::string>{"1234", "", "$argon2id$garbage", std::string(200, '$')}) {
        storage->keychain->set(LocalPasscodeStorage::passcodeKey, value);
        // Presence is judged by the item alone, so even an empty or malformed value counts as a
        // passcode being set.
        EXPECT_TRUE(storage->hasPasscode());
        // Comparing each value with itself proves that no plain text comparison is used as a
        // fallback: a stored 1234 does not accept 1234.
        EXPECT_FALSE(storage->matches(value)) << value;
        EXPECT_FALSE(storage->matches("1234"));
    }
}

TEST(LocalPasscodeValidator, CountsUserPerceivedCharacters) {
    struct Row {
        const char* text;
        bool valid;
    };
    // The minimum is four characters as a reader sees them, not bytes or code points. The flag is
    // made of two code points but counts once, so with abc it reaches 4; the thumbs up with ab
    // stops at 3. Blanks count like other characters.
    const Row rows[] = {
        {"", false},
        {"abc", false},
        {"abcd", true},
        {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81", false},                 // three clusters, six code points
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "ab", false},             // thumbs up + skin tone = one
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "abc", true},             // flag + 3
        {"    ", true},
    };
    LocalPasscodeValidator validator;
    for (const auto& row : rows) {
        bool valid = true;
        try {
            validator.validate(row.text);
        } catch (const LocalAuthenticatorError& error) {
            valid = false;
            EXPECT_EQ(error.kind(), LocalAuthenticatorError::Case::invalidPasscode);
        }
        EXPECT_EQ(valid, row.valid) << row.text;
    }
}

TEST(LocalAuthenticatorCopy, FillsTheGatewayIntoTheConnectReason) {
    testsupport::TempHome home;
    LocalAuthenticatorCopy copy;
    // The name is inserted as it is, without escaping the markup characters.
    EXPECT_NE(copy.connectReason("Frankfurt <b>").find("Frankfurt <b>"), std::string::npos);
}

} // namespace
} // namespace velmora
