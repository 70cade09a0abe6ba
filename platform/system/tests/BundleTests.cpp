/*
 * Checks how a bundle looks up its information values and its text tables, the latter from files
 * written to a temporary folder.
 */
#include "platform/system/Bundle.h"
#include "platform/base/BundleInfo.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace platform;

TEST(BundleTest, MainBundleInformationIsCompiledIn) {
    const auto& main = Bundle::main();
    EXPECT_EQ(main.identifier(), "com.quillon.macos.crewvane");
    EXPECT_EQ(main.infoString("CFBundleName"), "Velmora");
    EXPECT_TRUE(main.infoString("CFBundleShortVersionString"));
    EXPECT_FALSE(main.infoString("NoSuchKey"));
}

TEST(BundleTest, LocalizedTablesAndFallbacks) {
    testsupport::TempHome home;
    std::filesystem::create_directories(home.path() / "res" / "en.lproj");
    std::ofstream(home.path() / "res" / "en.lproj" / "Localizable.json") << R"({"hello":"Hello","n":5})";
    // Valid JSON, but an array and not a table of texts, so lookups in the base table find nothing
    // and fall back to the key.
    std::ofstream(home.path() / "res" / "Localizable.json") << "[1]";
    Bundle bundle({}, home.path() / "res");
    auto en = bundle.localization("en");
    ASSERT_TRUE(en);
    EXPECT_EQ(en->localizedString("hello", std::nullopt), "Hello");
    EXPECT_EQ(en->localizedString("n", std::nullopt), "n");  // not a text
    // A given default wins over the key when the text is missing.
    EXPECT_EQ(en->localizedString("missing", std::string("dflt")), "dflt");
    EXPECT_EQ(bundle.localizedString("hello", std::nullopt), "hello");  // base table is malformed
    // Without a de.lproj folder there is no bundle at all, not an empty one.
    EXPECT_FALSE(bundle.localization("de"));
    EXPECT_FALSE(bundle.resource("../secret", "json"));
}
