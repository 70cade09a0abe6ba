// The system context against stand-ins of fprintd and polkit's authority on a private
// system bus, with a scripted sheet in place of the application's window.

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/desktop/SystemLAContext.h"

#include "testsupport/LocalAuthServicesStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::FingerprintScan;
using platform::LAErrorCode;
using platform::LAPolicy;
using platform::LAPrompt;
using testsupport::LocalAuthServicesStandIn;

namespace {

// The sheet as a member would use it: records what it was told, and presses a button when
// shown or once the reader has said a given number of things.
class ScriptedSheet : public LAPrompt {
public:
    // Held jointly by the test and the sheet, so the test can read what happened after the context
    // has dropped its sheet. The counters add up over every sheet given the same record.
    struct Record {
        std::string reason;
        std::string cancelTitle;
        std::optional<Fallback> fallback;
        std::vector<FingerprintScan> scans;
        int shown = 0;
        int closed = 0;
    };
    // Without a press the sheet only records, and the check has to end by the reader or a
    // time-out. With afterScans 0 the button is pressed as soon as the sheet is shown.
    ScriptedSheet(std::shared_ptr<Record> record, std::optional<Choice> press, std::size_t afterScans)
        : record_(std::move(record)), press_(press), afterScans_(afterScans) {}

    void show(const std::string& reason, const std::string& cancelTitle, Fallback fallback,
              std::function<void(Choice)> onChoice) override {
        record_->reason = reason;
        record_->cancelTitle = cancelTitle;
        record_->fallback = fallback;
        ++record_->shown;
        // Stored before the check below, because a press due at once calls it from inside show,
        // before show has returned to the context.
        onChoice_ = std::move(onChoice);
        pressIfDue();
    }
    void update(FingerprintScan scan) override {
        // Recorded first, so that the scan just reported counts towards the threshold.
        record_->scans.push_back(scan);
        pressIfDue();
    }
    void close() override { ++record_->closed; }

private:
    void pressIfDue() {
        // With afterScans 1, show finds 0 scans and does nothing; the first update makes it 1 and
        // presses. An update before show cannot press, as there is no callback yet.
        if (press_ && onChoice_ && record_->scans.size() >= afterScans_) onChoice_(*press_);
    }
    std::shared_ptr<Record> record_;
    std::optional<Choice> press_;
    std::size_t afterScans_;
    std::function<void(Choice)> onChoice_;
};

// The statuses the reader sends after each VerifyStart, one list per start.
nlohmann::json rounds(const std::vector<std::vector<std::string>>& perStart) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    auto all = nlohmann::json::array();
    for (const auto& statuses : perStart) all.push_back(statuses);
    return all;
}

// The default, no success and no error, is also what evaluate returns when no answer came, so
// tests assert that an error is present before reading its code.
struct Reply {
    bool success = false;
    std::optional<platform::LAError> error;
};

class SystemLAContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = LocalAuthServicesStandIn::missingTools(); !missing.empty()) {
            GTEST_SKIP() << "needs " << missing;
        }
    }

    void start(const nlohmann::json& scenario) { services = std::make_unique<LocalAuthServicesStandIn>(scenario); }

    platform::SystemLAContext::Options options(std::optional<LAPrompt::Choice> press = std::nullopt,
                                               std::size_t afterScans = 0) {
        platform::SystemLAContext::Options o;
        o.busAddress = services->busAddress();
        // The factory captures this copy and not the fixture, so it keeps writing to the record
        // current at this moment. A test that wants a fresh record has to replace sheet before
        // calling options.
        auto record = sheet;
        o.makePrompt = [record, press, afterScans] { return std::make_shared<ScriptedSheet>(record, press, afterScans); };
        // Only bounds on a failure: the stand-in services may answer slowly on a busy machine.
        o.callTimeout = 20s;
        // Longer than the 20 seconds evaluate waits, so a check that hangs shows up as unanswered
        // and cannot pass for one that ended by its own time-out.
        o.verifyTimeout = 60s;
        o.passwordTimeout = 60s;
        return o;
    }

    // Evaluates and runs the main queue (the sheet's) until the reply; a check that never
    // answers fails the test instead of hanging it.
    Reply evaluate(platform::SystemLAContext::Options o, LAPolicy policy = LAPolicy::deviceOwnerAuthenticationWithBiometrics) {
        auto context = std::make_shared<platform::SystemLAContext>(std::move(o));
        context->setLocalizedCancelTitle("Cancel");
        // Shared with the callback, which may still run after the wait below has given up and this
        // function has returned. The mutex allows for the reply coming on another thread than the
        // one waiting.
        auto box = std::make_shared<std::pair<std::mutex, std::optional<Reply>>>();
        context->evaluatePolicy(policy, "Connect to Frankfurt", [box](bool success, std::optional<platform::LAError> error) {
            {
                // The inner block frees the lock before the main queue is woken, so the waiting
                // condition can take it straight away.
                std::lock_guard lock(box->first);
                box->second = Reply{success, error};
            }
            // Wakes the main queue, which sleeps until it has something to run.
            platform::DispatchQueue::main()->async([] {});
        });
        bool answered = platform::RunLoop::runUntil(
            [box] {
                std::lock_guard lock(box->first);
                return box->second.has_value();
            },
            20s);
        EXPECT_TRUE(answered) << "the check never answered";
        // The sheet's close is queued before the reply.
        platform::RunLoop::runFor(50ms);
        std::lock_guard lock(box->first);
        // An unanswered check has already been marked as failed above; the empty reply lets the
        // caller's own expectations run without reading a missing value.
        return box->second.value_or(Reply{});
    }

    // Keeps the order of the calls and drops those that are not about holding or running the
    // reader, such as CheckAuthorization, so tests can compare the whole claim-to-release sequence
    // exactly.
    std::vector<std::string> readerCalls() const {
        std::vector<std::string> names;
        for (const auto& name : services->callNames()) {
            if (name == "Claim" || name == "VerifyStart" || name == "VerifyStop" || name == "Release") names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<LocalAuthServicesStandIn> services;
    std::shared_ptr<ScriptedSheet::Record> sheet = std::make_shared<ScriptedSheet::Record>();
};

} // namespace

// Each row asks the same context about both policies. Biometrics need a reader and an enrolled
// finger, while the device owner's policy can still be met by a password, so it stays available in
// the first three rows although biometrics do not.
TEST_F(SystemLAContextTest, CanEvaluateFollowsTheReaderAndTheEnrolledFingers) {
    struct Case {
        const char* name;
        nlohmann::json scenario;
        bool biometrics;
        std::optional<LAErrorCode> biometricsError;
        // False only in the last row, where there is neither a reader nor a registered polkit
        // action to fall back on.
        bool deviceOwner;
    };
    const std::vector<Case> cases = {
        {"no fingerprint service", {{"fprintd", false}}, false, LAErrorCode::biometryNotAvailable, true},
        {"no reader", {{"device", false}}, false, LAErrorCode::biometryNotAvailable, true},
        {"nothing enrolled", {{"fingers", nlohmann::json::array()}}, false, LAErrorCode::biometryNotEnrolled, true},
        {"a finger enrolled", nlohmann::json::object(), true, std::nullopt, true},
        {"no reader, our action not installed", {{"device", false}, {"polkit", "unregistered"}}, false,
         LAErrorCode::biometryNotAvailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        platform::SystemLAContext context(options());
        std::optional<platform::LAError> error;
        EXPECT_EQ(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthenticationWithBiometrics, error), c.biometrics);
        // Asserted, because the code below reads the expected value whenever an error is present.
        ASSERT_EQ(error.has_value(), c.biometricsError.has_value());
        if (error) {
            EXPECT_EQ(error->code, *c.biometricsError) << error->localizedDescription;
        }
        // Reuses the error variable from the first question, so only the returned answer is
        // compared here.
        EXPECT_EQ(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthentication, error), c.deviceOwner);
        // Asking changes nothing at the reader.
        EXPECT_TRUE(readerCalls().empty());
    }
}

TEST_F(SystemLAContextTest, WithoutASheetBiometricsAreNotOffered) {
    start(nlohmann::json::object());
    auto o = options();
    // Everything else is in place, with a working reader and a finger enrolled, so the missing
    // sheet alone accounts for the refusal.
    o.makePrompt = nullptr;
    platform::SystemLAContext context(o);
    std::optional<platform::LAError> error;
    EXPECT_FALSE(context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthenticationWithBiometrics, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, LAErrorCode::biometryNotAvailable);
}

TEST_F(SystemLAContextTest, AMatchingFingerConfirmsAndTheReaderIsHandedBack) {
    start({{"rounds", rounds({{"verify-match"}})}});
    auto reply = evaluate(options());
    EXPECT_TRUE(reply.success);
    EXPECT_FALSE(reply.error);
    // VerifyStop has to follow even a match, and Release comes last, or the reader would stay
    // claimed for other programs.
    EXPECT_EQ(readerCalls(), (std::vector<std::string>{"Claim", "VerifyStart", "VerifyStop", "Release"}));
    EXPECT_EQ(sheet->shown, 1);
    EXPECT_EQ(sheet->closed, 1);
    EXPECT_EQ(sheet->reason, "Connect to Frankfurt");
    EXPECT_EQ(sheet->cancelTitle, "Cancel");
    // Under the biometrics policy the sheet's second button stands for the caller's passcode;
    // under the device owner's policy it stands for the account password.
    EXPECT_EQ(sheet->fallback, LAPrompt::Fallback::passcode);
    for (const auto& call : services->calls()) {
        if (call["call"] == "VerifyStart") {
            EXPECT_EQ(call["finger"], "any");
        }
    }
}

// A no-match ends a round and needs a stop and a new start, while a retry-scan leaves the round
// running. The two lists therefore give two starts: the first ends on the no-match, the second
// takes the unreadable scan and then the match.
TEST_F(SystemLAContextTest, ANoMatchIsShownAndTheReaderWaitsForTheNextTry) {
    start({{"rounds", rounds({{"verify-no-match"}, {"verify-retry-scan", "verify-match"}})}});
    auto reply = evaluate(options());
    EXPECT_TRUE(reply.success);
    // The final match is not among them: success closes the sheet without a scan being reported to
    // it.
    EXPECT_EQ(sheet->scans, (std::vector<FingerprintScan>{FingerprintScan::noMatch, FingerprintScan::retryScan}));
    EXPECT_EQ(readerCalls(),
              (std::vector<std::string>{"Claim", "VerifyStart", "VerifyStop", "VerifyStart", "VerifyStop", "Release"}));
}

// Besides the code, each row fixes how far the exchange with the reader got, so that it is handed
// back exactly when it was claimed and its service is still there.
TEST_F(SystemLAContextTest, FailuresOfTheReaderEndTheCheckWithTheirCode) {
    struct Case {
        const char* name;
        nlohmann::json scenario;
        LAErrorCode code;
        // A refused Claim stands alone, since there is nothing to stop or release; without a
        // reader or an enrolled finger the list is empty, as the check ends before claiming.
        std::vector<std::string> readerCalls;
    };
    const std::vector<std::string> whole = {"Claim", "VerifyStart", "VerifyStop", "Release"};
    // The third no-match in a row is final: the first two are each followed by another
    // VerifyStart, the third by Release.
    const std::vector<Case> cases = {
        {"three fingers that do not match",
         {{"rounds", rounds({{"verify-no-match"}, {"verify-no-match"}, {"verify-no-match"}})}},
         LAErrorCode::authenticationFailed,
         {"Claim", "VerifyStart", "VerifyStop", "VerifyStart", "VerifyStop", "VerifyStart", "VerifyStop", "Release"}},
        {"reader disconnected", {{"rounds", rounds({{"verify-disconnected"}})}}, LAErrorCode::biometryNotAvailable, whole},
        {"reader failed", {{"rounds", rounds({{"verify-unknown-error"}})}}, LAErrorCode::authenticationFailed, whole},
        {"reader held by another program", {{"busy", true}}, LAErrorCode::biometryNotAvailable, {"Claim"}},
        {"no reader", {{"device", false}}, LAErrorCode::biometryNotAvailable, {}},
        {"nothing enrolled", {{"fingers", nlohmann::json::array()}}, LAErrorCode::biometryNotEnrolled, {}},
        // The service ends while the reader waits: nothing is handed back to a service that is gone.
        {"service gone mid-check", {{"rounds", rounds({{"verify-retry-scan", "vanish"}})}}, LAErrorCode::systemCancel,
         {"Claim", "VerifyStart"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        // A fresh record per row, since counts left from the previous one would blur the
        // comparison of shown and closed. It comes before options, which captures it.
        sheet = std::make_shared<ScriptedSheet::Record>();
        const auto began = std::chrono::steady_clock::now();
        auto reply = evaluate(options());
        EXPECT_FALSE(reply.success);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, c.code) << reply.error->localizedDescription;
        EXPECT_EQ(readerCalls(), c.readerCalls);
        // Long before the verify time-out: each of these ends the check by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
        // A sheet that was shown is closed again.
        EXPECT_EQ(sheet->shown, sheet->closed);
    }
}

TEST_F(SystemLAContextTest, AReaderThatNeverAnswersTimesOut) {
    // No rounds are given, so VerifyStart is accepted but no status follows it.
    start(nlohmann::json::object());
    auto o = options();
    // Short enough for the check's own time-out to fire well within the 20 seconds evaluate waits.
    o.verifyTimeout = 300ms;
    auto reply = evaluate(o);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, LAErrorCode::systemCancel);
    // A time-out gives the reader back in the same order as a match does.
    EXPECT_EQ(readerCalls(), (std::vector<std::string>{"Claim", "VerifyStart", "VerifyStop", "Release"}));
    EXPECT_EQ(sheet->closed, 1);
}

// Under the biometrics policy both buttons end the check with an error, the fallback one included:
// userFallback tells the caller to ask for its own passcode.
TEST_F(SystemLAContextTest, TheSheetsButtonsGiveCancelAndFallback) {
    struct Case {
        const char* name;
        LAPrompt::Choice press;
        // With 0 the press happens inside show; with 1 it waits for the reader's first report,
        // which covers a press in the middle of a running scan.
        std::size_t afterScans;
        LAErrorCode code;
    };
    const std::vector<Case> cases = {
        {"cancel at once", LAPrompt::Choice::cancel, 0, LAErrorCode::userCancel},
        {"use passcode at once", LAPrompt::Choice::fallback, 0, LAErrorCode::userFallback},
        {"use passcode after an unreadable scan", LAPrompt::Choice::fallback, 1, LAErrorCode::userFallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single unreadable scan neither confirms nor fails, so the button alone decides how the
        // check ends.
        start({{"rounds", rounds({{"verify-retry-scan"}})}});
        sheet = std::make_shared<ScriptedSheet::Record>();
        auto reply = evaluate(options(c.press, c.afterScans));
        EXPECT_FALSE(reply.success);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, c.code);
        EXPECT_EQ(readerCalls(), (std::vector<std::string>{"Claim", "VerifyStart", "VerifyStop", "Release"}));
        EXPECT_EQ(sheet->closed, 1);
        // The passcode is the caller's own: polkit is not asked.
        for (const auto& name : services->callNames()) EXPECT_NE(name, "CheckAuthorization");
    }
}

// Without a reader the check goes straight to polkit; with one, the sheet comes first and its
// fallback button leads there. Polkit's outcome then becomes the reply, unlike under the
// biometrics policy, where fallback is itself the error.
TEST_F(SystemLAContextTest, TheDeviceOwnerIsAskedForTheAccountPasswordThroughPolkit) {
    struct Case {
        const char* name;
        nlohmann::json scenario;
        std::optional<LAPrompt::Choice> press;  // on the fingerprint sheet, when there is a reader
        // Empty means the check is expected to succeed, which is how the reply is compared below.
        std::optional<LAErrorCode> code;
    };
    const std::vector<Case> cases = {
        {"no reader, password given", {{"device", false}}, std::nullopt, std::nullopt},
        {"no reader, dialog dismissed", {{"device", false}, {"polkit", "dismissed"}}, std::nullopt, LAErrorCode::userCancel},
        {"no reader, wrong password", {{"device", false}, {"polkit", "refused"}}, std::nullopt,
         LAErrorCode::authenticationFailed},
        {"no reader, no agent in the session", {{"device", false}, {"polkit", "no-agent"}}, std::nullopt,
         LAErrorCode::biometryNotAvailable},
        {"no reader, action not installed", {{"device", false}, {"polkit", "unregistered"}}, std::nullopt,
         LAErrorCode::biometryNotAvailable},
        {"reader, fallback to the password", {{"rounds", rounds({{"verify-retry-scan"}})}}, LAPrompt::Choice::fallback, std::nullopt},
        {"reader, cancelled", {{"rounds", rounds({{"verify-retry-scan"}})}}, LAPrompt::Choice::cancel, LAErrorCode::userCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        sheet = std::make_shared<ScriptedSheet::Record>();
        auto reply = evaluate(options(c.press), LAPolicy::deviceOwnerAuthentication);
        EXPECT_EQ(reply.success, !c.code);
        EXPECT_EQ(reply.error.has_value(), c.code.has_value());
        if (reply.error && c.code) {
            EXPECT_EQ(reply.error->code, *c.code) << reply.error->localizedDescription;
        }
        // Rows with a press are those that have a reader and so show a sheet. In the others
        // fallback stays empty.
        if (c.press) {
            EXPECT_EQ(sheet->fallback, LAPrompt::Fallback::accountPassword);
        }
        std::vector<nlohmann::json> checks;
        for (const auto& call : services->calls()) {
            if (call["call"] == "CheckAuthorization") checks.push_back(call);
        }
        // True for every row without a press and for the fallback row; in the cancelled row the
        // user's refusal must not be followed by a password dialog.
        const bool asked = !c.press || *c.press == LAPrompt::Choice::fallback;
        // Asserted, because the first entry is read below. One call exactly: a second would mean a
        // second dialog for the same question.
        ASSERT_EQ(checks.size(), asked ? 1u : 0u);
        if (asked) {
            // About this connection itself, with the desktop's agent allowed to ask.
            EXPECT_EQ(checks[0]["kind"], "system-bus-name");
            EXPECT_TRUE(checks[0]["subject"].contains("name"));
            EXPECT_EQ(checks[0]["action"], "com.quillon.macos.crewvane.confirm-presence");
            EXPECT_EQ(checks[0]["flags"], 1);
        }
    }
}

// Giving up on the reply alone would leave the dialog on the user's screen, so after its time-out
// the context must also withdraw the question, naming it by the id it was asked with.
TEST_F(SystemLAContextTest, APasswordDialogLeftOpenIsCancelledAtTheAuthority) {
    start({{"device", false}, {"polkit", "hang"}});
    auto o = options();
    // Only the password step is shortened, as without a reader no fingerprint check runs before
    // it.
    o.passwordTimeout = 300ms;
    auto reply = evaluate(o, LAPolicy::deviceOwnerAuthentication);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, LAErrorCode::systemCancel);
    ASSERT_TRUE(services->waitForCall("CancelCheckAuthorization", 20s));
    std::string asked;
    std::string cancelled;
    for (const auto& call : services->calls()) {
        if (call["call"] == "CheckAuthorization") asked = call["cancellation"];
        if (call["call"] == "CancelCheckAuthorization") cancelled = call["cancellation"];
    }
    // Without this, two missing ids would compare equal and the next line would pass.
    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(asked, cancelled);
}
