/*
 * Checks where a text comes from: the English table first, then the bundle's main table, then the
 * key itself, and how an API error code finds its message. The tests write their own JSON tables
 * under a temporary home and build a bundle on them, except the last one, which reads the table
 * shipped with the application.
 */
#include "Core/LocalizedString.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velmora;

namespace {
class LocalizedStringTest : public ::testing::Test {
protected:
    // Replaces the table if there is one. An empty folder name writes into the resources folder
    // itself, which holds the main table.
    void writeTable(const std::string& folder, const nlohmann::json& table) {
        auto dir = home.path() / "resources" / folder;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "Localizable.json") << table.dump();
    }
    // Built anew at each call, so a table written between two calls belongs to the next bundle.
    platform::Bundle bundle() { return platform::Bundle({{"CFBundleIdentifier", "test.bundle"}}, home.path() / "resources"); }

    testsupport::TempHome home;
};
} // namespace

TEST_F(LocalizedStringTest, EnglishFirstThenTheMainTableThenTheKey) {
    writeTable("en.lproj", {{"greeting", "Hello"}, {"same", "same"}, {"API_UNKNOWN_ERROR", "Unknown"}});
    // A second language that must not show up in any answer: "greeting" stays "Hello".
    writeTable("de.lproj", {{"greeting", "Hallo"}});
    writeTable("", {{"greeting", "Base hello"}, {"only-base", "From base"}, {"same", "Base same"}});
    auto b = bundle();
    EXPECT_EQ(localizedString("greeting", b), "Hello");
    EXPECT_EQ(localizedString("only-base", b), "From base");
    EXPECT_EQ(localizedString("same", b), "Base same");  // an English text equal to its key asks again
    EXPECT_EQ(localizedString("missing", b), "missing");
}

TEST_F(LocalizedStringTest, WithoutAnEnglishFolderTheMainTableAnswers) {
    writeTable("", {{"greeting", "Base hello"}});
    auto b = bundle();
    EXPECT_EQ(localizedString("greeting", b), "Base hello");
    EXPECT_EQ(localizedString("missing", b), "missing");
    // The whole table falls back as well, not just single texts.
    EXPECT_EQ(englishLocalizableTable(b), (std::map<std::string, std::string>{{"greeting", "Base hello"}}));
}

TEST_F(LocalizedStringTest, EnglishTableIsNothingWhenMissingOrNotAllText) {
    std::filesystem::create_directories(home.path() / "resources" / "en.lproj");
    EXPECT_FALSE(englishLocalizableTable(bundle()));
    // A single value that is not text discards the whole table, including the good entry "a".
    writeTable("en.lproj", {{"a", "b"}, {"n", 1}});
    EXPECT_FALSE(englishLocalizableTable(bundle()));
}

TEST_F(LocalizedStringTest, ErrorTextMatchesTheCodeExactly) {
    struct Case {
        nlohmann::json table;
        long long code;
        std::string expected;
    };
    // The exact key wins. Failing that, a key with the code and a further "_" part matches, and
    // the first in key order is taken: "API_409_A" before "API_409_B". Longer numbers do not
    // match, so "API_4010" is no answer for 401, and the key has to begin with "API_".
    const Case cases[] = {
        {{{"API_401", "Unauthorized"}, {"API_40", "Forty"}}, 401, "Unauthorized"},
        {{{"API_401", "Unauthorized"}}, 40, "Unknown"},
        {{{"API_4010", "Other code"}}, 401, "Unknown"},
        {{{"API_401_LOGIN", "Log in again"}}, 401, "Log in again"},
        {{{"API_401_LOGIN", "Log in again"}, {"API_401", "Unauthorized"}, {"API_4011", "x"}}, 401, "Unauthorized"},
        {{{"API_409_B", "Second"}, {"API_409_A", "First"}}, 409, "First"},
        {{{"API_-1", "Negative"}}, -1, "Negative"},
        {{{"XAPI_500", "Wrong"}}, 500, "Unknown"},
        {nlohmann::json::object(), 500, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.dump() + " " + std::to_string(c.code));
        auto table = c.table;
        // Added to each table so that a code without a match gives a known text.
        table["API_UNKNOWN_ERROR"] = "Unknown";
        writeTable("en.lproj", table);
        EXPECT_EQ(localizedAPIErrorMessage(c.code, bundle()), c.expected);
    }
}

TEST(LocalizedStringAppTest, ShippedTableHasTheUnknownErrorText) {
    // A missing text comes back as its own key, so a result other than the key proves that the
    // entry exists.
    EXPECT_NE(unknownAPIErrorMessage(), "API_UNKNOWN_ERROR");
    EXPECT_EQ(localizedAPIErrorMessage(999999), unknownAPIErrorMessage());
    ASSERT_TRUE(englishLocalizableTable());
}
