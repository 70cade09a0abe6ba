#include "Posture/DSPComplianceChecker.h"

#include "PostureTestSupport.h"

#include "API/B2BException.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velmora {
namespace {

using namespace posturetest;

constexpr char kDisabled[] = R"({"code":301404,"message":"Organization setting not found"})";

struct Delegate : DSPComplianceCheckerDelegate {
    int calls = 0;
    void didPerformExternalEvaluation() override { ++calls; }
};

struct CheckerWorld : PostureWorld {
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<DSPComplianceChecker> checker;
    // Set by the test, read by the loopback service's thread: the socket between them orders
    // the two, but not in a way a race detector sees, so the answer is handed over locked; and
    // the service (of the base) may still be answering while this part of the world goes, so
    // its handler holds the answer itself.
    struct Answer {
        std::mutex mutex;
        std::optional<ScriptedResponse> value;
        Answer& operator=(ScriptedResponse response) {
            std::lock_guard lock(mutex);
            value = std::move(response);
            return *this;
        }
        std::optional<ScriptedResponse> get() {
            std::lock_guard lock(mutex);
            return value;
        }
    };
    std::shared_ptr<Answer> complianceAnswer = std::make_shared<Answer>();

    explicit CheckerWorld(bool withDelegate = false) {
        stores.signIn();
        service.service.setFallback([answers = complianceAnswer](const testsupport::RecordedRequest& request) {
            if (request.path.ends_with("/compliance")) {
                if (auto answer = answers->get()) return *answer;
            }
            return ScriptedResponse::json(404, "{}");
        });
        DSPComplianceChecker::Dependencies d;
        d.api = service.api;
        d.rulesStorage = rules;
        d.database = stores.database;
        d.userSessionDataProvider = stores.session;
        if (withDelegate) d.delegate = delegate;
        d.facts = facts;
        checker = DSPComplianceChecker::make(d);
    }
    size_t complianceRequests() const {
        size_t n = 0;
        for (const auto& r : service.service.requests()) n += r.path.ends_with("/compliance") ? 1 : 0;
        return n;
    }

    struct Outcome {
        bool settled = false;
        std::optional<DSPComplianceStatus> status;
        std::exception_ptr error;
    };
    Outcome wait(DSPComplianceChecker::StatusPromise promise) {
        auto outcome = std::make_shared<Outcome>();
        promise.done([outcome](const std::optional<DSPComplianceStatus>& s) {
                   outcome->status = s;
                   outcome->settled = true;
               })
            .catchError([outcome](std::exception_ptr e) {
                outcome->error = e;
                outcome->settled = true;
            });
        EXPECT_TRUE(runUntil([&] { return outcome->settled; }));
        return *outcome;
    }
};

DSPComplianceStatus status(const char* text) { return DSPComplianceStatus(std::string(text)); }

TEST(DSPComplianceCheckerTest, CompliantAnswersNeedNoRecheck) {
    const struct {
        const char* body;
        std::optional<DSPComplianceStatus> expected;
    } cases[] = {
        {R"({"status":"allow"})", status("allow")},
        {R"({"status":"warn"})", status("warn")},
        {"{}", DSPComplianceStatus(std::nullopt)},
    };
    for (const auto& c : cases) {
        CheckerWorld world;
        *world.complianceAnswer = ScriptedResponse::json(200, c.body);
        LogMark mark;
        auto outcome = world.wait(world.checker->checkComplianceStatus());
        EXPECT_FALSE(outcome.error) << c.body;
        EXPECT_EQ(outcome.status, c.expected) << c.body;
        EXPECT_EQ(world.service.service.requestCount(kRulesPath), 0u);
        EXPECT_TRUE(world.posts().empty());
        EXPECT_NE(mark.since().find("[DSPComplianceChecker][DSPCompliance] Skipping the re-check flow as the device is compliant."),
                  std::string::npos);
    }
}

TEST(DSPComplianceCheckerTest, BlockRechecksAndReturnsThePostsVerdict) {
    for (bool withDelegate : {false, true}) {
        CheckerWorld world(withDelegate);
        world.storeRules(rulesWith({DSPRule("device_location", std::nullopt)}));
        *world.complianceAnswer = ScriptedResponse::json(200, R"({"status":"block"})");
        world.service.service.respond("GET", kRulesPath,
                                      ScriptedResponse::json(200, R"({"version_criteria":[{"identifier":"os_version"}]})"));
        world.service.service.respond("POST", kPostPath, ScriptedResponse::json(200, R"({"status":"allow"})"));
        auto repository = DSPComplianceRepository(world.compliance);
        LogMark mark;
        auto outcome = world.wait(world.checker->checkComplianceStatus());
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.status, status("allow"));
        // The fetched set is stored as received and evaluated as received: only its one list.
        EXPECT_EQ(world.rules->rulesSet()->versionRules, (std::vector<DSPRule>{DSPRule("os_version", std::nullopt)}));
        EXPECT_EQ(world.lastPostedBody(), nlohmann::json::parse(R"({"device_identifier":"SERIAL-1",
            "platform_identifier":"macos","velmora_version":"3.4.1",
            "version_criteria":[{"identifier":"os_version","value":{"major":12,"minor":7,"patch":0}}]})"));
        EXPECT_FALSE(repository.complianceStatus()) << "a re-check's verdict is not stored";
        EXPECT_EQ(world.delegate->calls, withDelegate ? 1 : 0);
        const auto log = mark.since();
        for (const char* line : {"Initiating the re-check flow as the device is not compliant.", "Status: Optional(\"block\")",
                                 "Will fetch new rules.", "Did fetch new rules.", "Will evaluate new rules.",
                                 "Will post new rules evaluation result.", "Did post new rules evaluation result.",
                                 "Compliance status re-check finished.", "compliant: Optional(\"allow\")"}) {
            EXPECT_NE(log.find(std::string("[DSPComplianceChecker][DSPCompliance] ") + line), std::string::npos) << line;
        }
    }
}

TEST(DSPComplianceCheckerTest, DisabledPostureSettingMeansAllowAtEachStep) {
    const struct {
        const char* name;
        bool complianceFails;
        bool rulesFail;
        bool postFails;
    } cases[] = {
        {"compliance request", true, false, false},
        {"rules request", false, true, false},
        {"results post", false, false, true},
    };
    for (const auto& c : cases) {
        CheckerWorld world;
        *world.complianceAnswer = c.complianceFails ? ScriptedResponse::json(404, kDisabled)
                                                   : ScriptedResponse::json(200, R"({"status":"block"})");
        world.service.service.respond("GET", kRulesPath,
                                      c.rulesFail ? ScriptedResponse::json(404, kDisabled) : ScriptedResponse::json(200, "{}"));
        world.service.service.respond("POST", kPostPath,
                                      c.postFails ? ScriptedResponse::json(404, kDisabled)
                                                  : ScriptedResponse::json(200, R"({"status":"block"})"));
        auto outcome = world.wait(world.checker->checkComplianceStatus());
        EXPECT_FALSE(outcome.error) << c.name;
        EXPECT_EQ(outcome.status, status("allow")) << c.name;
    }
}

TEST(DSPComplianceCheckerTest, OtherFailuresReject) {
    CheckerWorld world;
    *world.complianceAnswer = ScriptedResponse::json(400, R"({"code":1})");
    LogMark mark;
    auto outcome = world.wait(world.checker->checkComplianceStatus());
    EXPECT_TRUE(outcome.error);
    EXPECT_NE(mark.since().find("[DSPComplianceChecker][DSPCompliance] Compliance status check failed with error: "),
              std::string::npos);
}

TEST(DSPComplianceCheckerTest, RulesResponseWithoutBodyKeepsStoredRules) {
    CheckerWorld world;
    const auto stored = rulesWith({DSPRule("device_location", std::nullopt)});
    world.storeRules(stored);
    auto empty = ScriptedResponse::json(200, "");
    empty.contentType = "";
    world.service.service.respond("GET", kRulesPath, empty);
    LogMark mark;
    auto outcome = world.wait(world.checker->recheckComplianceStatus());
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(world.rules->rulesSet(), stored);
    EXPECT_TRUE(world.posts().empty());
    EXPECT_NE(mark.since().find("[DSPComplianceChecker][DSPCompliance] Compliance status re-check failed with error: "
                                "The service sent no device posture rules."),
              std::string::npos);
}

} // namespace
} // namespace velmora
