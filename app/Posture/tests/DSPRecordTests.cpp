#include "Models/DSPCoding.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Json = nlohmann::json;

std::optional<DSPRulesSet> rules(const char* text) { return clientapi::decodeJSON<DSPRulesSet>(std::string(text)); }

TEST(DSPRulesSetJSON, AbsentEmptyAndPresentListsStayApart) {
    auto none = rules("{}");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->versionRules || none->stringRules || none->booleanRules || none->arrayRules);
    EXPECT_EQ(*none, *rules("{}"));
    auto emptyVersions = rules(R"({"version_criteria":[]})");
    ASSERT_TRUE(emptyVersions);
    EXPECT_NE(*none, *emptyVersions);
    EXPECT_EQ(Json(*none).dump(), "{}");
    EXPECT_EQ(Json(*emptyVersions).dump(), R"({"version_criteria":[]})");
    EXPECT_EQ(*rules(R"({"version_criteria":null})"), *none) << "null reads as absent";
}

TEST(DSPRulesSetJSON, RoundTripsAndCompares) {
    const char* text = R"({"version_criteria":[{"identifier":"os_version","criteria":">=14.0"}],)"
                       R"("string_criteria":[{"identifier":"file_exists","criteria":"/etc/agent"}],)"
                       R"("boolean_criteria":[],)"
                       R"("array_element_criteria":[{"identifier":"device_location"}],"ignored":1})";
    auto set = rules(text);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->arrayRules->front(), DSPRule("device_location", std::nullopt));
    auto written = Json(*set);
    EXPECT_FALSE(written["array_element_criteria"][0].contains("criteria")) << "absent criteria leave no key";
    EXPECT_FALSE(written.contains("ignored"));
    EXPECT_EQ(clientapi::decodeJSON<DSPRulesSet>(written.dump()), set);
    EXPECT_EQ(jsonText(*set), written.dump());

    DSPRulesSet reordered = *set;
    reordered.versionRules->push_back(DSPRule("velmora_version", std::nullopt));
    EXPECT_NE(reordered, *set);
    DSPRulesSet otherCriteria = *set;
    otherCriteria.versionRules->front().criteria.reset();
    EXPECT_NE(otherCriteria, *set);
}

TEST(DSPRulesSetJSON, MalformedRulesFailTheDocument) {
    const char* documents[] = {
        R"({"version_criteria":[{"criteria":"x"}]})",
        R"({"string_criteria":[{"identifier":3}]})",
        R"({"boolean_criteria":[{"identifier":"a","criteria":4}]})",
        R"({"array_element_criteria":{"identifier":"a"}})",
        R"([])",
    };
    for (const char* document : documents) EXPECT_FALSE(rules(document)) << document;
}

TEST(DSPResultsJSON, OmittedEmptyAndNullValues) {
    DSPResults results("C02ABC", "macos", "1.2.3", std::vector<DSPVersionResult>{{"os_version", ">=14", DSPVersion(14, 2, 1)}},
                       std::vector<DSPBoolResult>{{"file_exists", std::string("/etc/agent"), false}},
                       std::vector<DSPBoolResult>{},
                       std::vector<DSPTextResult>{{"device_location", std::nullopt, std::nullopt}});
    auto written = Json(results);
    EXPECT_EQ(written["device_identifier"], "C02ABC");
    EXPECT_EQ(written["platform_identifier"], "macos");
    EXPECT_EQ(written["velmora_version"], "1.2.3");
    EXPECT_EQ(written["boolean_criteria"], Json::array());
    EXPECT_TRUE(written["array_element_criteria"][0]["value"].is_null());
    EXPECT_FALSE(written["array_element_criteria"][0].contains("criteria"));
    EXPECT_EQ(written["version_criteria"][0]["value"], Json::parse(R"({"major":14,"minor":2,"patch":1})"));
    EXPECT_EQ(clientapi::decodeJSON<DSPResults>(written.dump()), results);
    EXPECT_EQ(jsonText(results), written.dump());

    DSPResults bare("id", "macos", "x.x.x", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto bareJSON = Json(bare);
    EXPECT_FALSE(bareJSON.contains("boolean_criteria"));
    EXPECT_EQ(bareJSON.size(), 3u);
    EXPECT_EQ(clientapi::decodeJSON<DSPResults>(bareJSON.dump()), bare);

    DSPTextResult measured("device_location", std::nullopt, std::string("LT"));
    EXPECT_EQ(clientapi::decodeJSON<DSPTextResult>(Json(measured).dump()), measured);
    EXPECT_FALSE(clientapi::decodeJSON<DSPTextResult>(std::string(R"({"identifier":"device_location"})")))
        << "the value key is required, even when it may be null";
    DSPVersion partial(3, std::nullopt, std::nullopt);
    EXPECT_EQ(Json(partial).dump(), R"({"major":3})");
    EXPECT_EQ(clientapi::decodeJSON<DSPVersion>(std::string(R"({"major":3})")), partial);
    EXPECT_FALSE(clientapi::decodeJSON<DSPVersion>(std::string(R"({"minor":3})")));
}

TEST(DSPComplianceStatusJSON, StatusTexts) {
    struct Case {
        const char* body;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"{}", std::nullopt},
        {R"({"status":null})", std::nullopt},
        {R"({"status":"allow"})", "allow"},
        {R"({"status":"block","since":"x"})", "block"},
    };
    for (const auto& c : cases) {
        auto status = clientapi::decodeJSON<DSPComplianceStatus>(std::string(c.body));
        ASSERT_TRUE(status) << c.body;
        EXPECT_EQ(status->status, c.status) << c.body;
    }
    EXPECT_FALSE(clientapi::decodeJSON<DSPComplianceStatus>(std::string(R"({"status":1})")));
    EXPECT_EQ(DSPComplianceStatus(std::nullopt), DSPComplianceStatus(std::nullopt));
    EXPECT_NE(DSPComplianceStatus(std::string("block")), DSPComplianceStatus(std::nullopt));
}

} // namespace
} // namespace velmora
