#include "Posture/DSPRuleEvaluator.h"

#include "Models/DSPCoding.h"
#include "Posture/tests/FakeDeviceFactsProvider.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

using testing::FakeDeviceFactsProvider;

DSPRulesSet onlyVersions(std::vector<DSPRule> rules) { return DSPRulesSet(std::move(rules), std::nullopt, std::nullopt, std::nullopt); }

B2BUser member(std::optional<UserLocation> location) {
    return B2BUser("u1", std::nullopt, std::nullopt, std::nullopt, std::move(location), std::string("LT"), false);
}

TEST(DSPRuleEvaluatorTest, ShortVersions) {
    const struct {
        const char* text;
        std::optional<DSPVersion> version;
    } cases[] = {
        {"3.4.1", DSPVersion(3, 4, 1)},     {"3.4.1.7", DSPVersion(3, 4, 1)},  {"3..4.1", DSPVersion(3, 4, 1)},
        {"3.x.4.1", DSPVersion(3, 4, 1)},   {".3.4.1.", DSPVersion(3, 4, 1)},  {"+3.-4.1", DSPVersion(3, -4, 1)},
        {"3.4", std::nullopt},              {"3.4.1-beta", std::nullopt},      {"", std::nullopt},
        {"3.4.+-1", std::nullopt},          {"3.4. 1", std::nullopt},          {"3.4.99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DSPRuleEvaluator::parseShortVersion(c.text), c.version) << c.text;
        FakeDeviceFactsProvider facts;
        facts.shortVersion = c.text;
        auto results = DSPRuleEvaluator::evaluate(onlyVersions({DSPRule("velmora_version", std::string(">=1.0.0"))}),
                                                  std::nullopt, facts);
        ASSERT_TRUE(results.versionResults);
        if (c.version) {
            ASSERT_EQ(results.versionResults->size(), 1u) << c.text;
            EXPECT_EQ(results.versionResults->front(), DSPVersionResult("velmora_version", std::nullopt, *c.version));
        } else {
            EXPECT_TRUE(results.versionResults->empty()) << c.text;
        }
        EXPECT_EQ(results.appVersion, c.text) << "the raw short version is reported as the app version";
    }
}

TEST(DSPRuleEvaluatorTest, SystemVersionAndUnknownIdentifiers) {
    FakeDeviceFactsProvider facts;
    auto rules = onlyVersions({DSPRule("os_version", std::nullopt), DSPRule("macos_version", std::nullopt),
                               DSPRule("os_version", std::string("x"))});
    auto results = DSPRuleEvaluator::evaluate(rules, std::nullopt, facts);
    ASSERT_TRUE(results.versionResults);
    EXPECT_EQ(*results.versionResults, (std::vector<DSPVersionResult>{{"os_version", std::nullopt, DSPVersion(12, 7, 0)},
                                                                      {"os_version", std::nullopt, DSPVersion(12, 7, 0)}}));
    facts.version = std::nullopt;
    EXPECT_TRUE(DSPRuleEvaluator::evaluate(rules, std::nullopt, facts).versionResults->empty())
        << "an unreadable system version is not reported";
}

TEST(DSPRuleEvaluatorTest, FileExistsLooksAtTheCriteriaPath) {
    testsupport::TempHome home;
    const auto present = home.path() / "agent.conf";
    std::ofstream(present) << "x";
    const auto absent = home.path() / "missing";
    const struct {
        std::optional<std::string> criteria;
        std::optional<bool> value;
    } cases[] = {
        {present.string(), true},
        {absent.string(), false},
        {std::string("relative/agent.conf"), std::nullopt},
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        DSPRulesSet rules(std::nullopt, std::vector<DSPRule>{DSPRule("file_exists", c.criteria), DSPRule("other", c.criteria)},
                          std::nullopt, std::nullopt);
        auto results = DSPRuleEvaluator::evaluate(rules, std::nullopt);
        ASSERT_TRUE(results.stringResults);
        if (c.value) {
            ASSERT_EQ(results.stringResults->size(), 1u);
            EXPECT_EQ(results.stringResults->front(), DSPBoolResult("file_exists", c.criteria, *c.value));
        } else {
            EXPECT_TRUE(results.stringResults->empty()) << c.criteria.value_or("(none)");
        }
    }
}

TEST(DSPRuleEvaluatorTest, DeviceLocation) {
    FakeDeviceFactsProvider facts;
    DSPRulesSet rules(std::nullopt, std::nullopt, std::nullopt,
                      std::vector<DSPRule>{DSPRule("device_location", std::string("LT,LV")), DSPRule("gps", std::nullopt)});
    const struct {
        const char* name;
        std::optional<B2BUser> user;
        std::optional<std::string> value;
    } cases[] = {
        {"no member", std::nullopt, std::string("failed")},
        {"no location", member(std::nullopt), std::string("failed")},
        {"no country", member(UserLocation(54.7, 25.3, std::nullopt, std::nullopt)), std::nullopt},
        {"country", member(UserLocation(54.7, 25.3, std::string("Lithuania"), std::string("LT"))), std::string("Lithuania")},
    };
    for (const auto& c : cases) {
        auto results = DSPRuleEvaluator::evaluate(rules, c.user, facts);
        ASSERT_TRUE(results.arrayResults);
        ASSERT_EQ(results.arrayResults->size(), 1u) << c.name;
        EXPECT_EQ(results.arrayResults->front(), DSPTextResult("device_location", std::nullopt, c.value)) << c.name;
    }
    auto written = nlohmann::json(DSPRuleEvaluator::evaluate(rules, cases[2].user, facts));
    EXPECT_EQ(written["array_element_criteria"], nlohmann::json::parse(R"([{"identifier":"device_location","value":null}])"));
}

TEST(DSPRuleEvaluatorTest, AbsentAndEmptyListsAndTheRecordsFields) {
    FakeDeviceFactsProvider facts;
    facts.shortVersion = std::nullopt;
    auto none = DSPRuleEvaluator::evaluate(std::nullopt, std::nullopt, facts);
    EXPECT_EQ(none, DSPResults("SERIAL-1", "macos", "x.x.x", std::nullopt, std::nullopt, std::nullopt, std::nullopt));

    // Truth-value rules measure nothing, but their list is reported; absent lists stay absent.
    DSPRulesSet rules(std::vector<DSPRule>{}, std::nullopt, std::vector<DSPRule>{DSPRule("firewall", std::nullopt)},
                      std::vector<DSPRule>{DSPRule("unknown", std::nullopt)});
    auto results = DSPRuleEvaluator::evaluate(rules, std::nullopt, facts);
    EXPECT_EQ(nlohmann::json(results), nlohmann::json::parse(R"({"device_identifier":"SERIAL-1",
        "platform_identifier":"macos","velmora_version":"x.x.x","version_criteria":[],
        "boolean_criteria":[],"array_element_criteria":[]})"));
}

} // namespace
} // namespace velmora
