#include "Core/BundleExtension.h"
#include "Core/DeviceHelper.h"

#include "platform/storage/UserDefaults.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <regex>

using namespace velmora;

TEST(DeviceHelperTest, IdentifierIsStoredOnceAndRenewedOnlyWhenRemoved) {
    testsupport::TempHome home;
    const std::string first = DeviceHelper::deviceIdentifier();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << first;
    EXPECT_EQ(DeviceHelper::deviceIdentifier(), first);
    EXPECT_EQ(platform::UserDefaults::standard()->string("identifier_for_vendor"), first);

    platform::UserDefaults::standard()->remove("identifier_for_vendor");
    const std::string second = DeviceHelper::deviceIdentifier();
    EXPECT_NE(second, first);
    EXPECT_EQ(DeviceHelper::deviceIdentifier(), second);
}

TEST(DeviceHelperTest, VersionsComeFromTheMainBundle) {
    EXPECT_EQ(DeviceHelper::appVersion(), platform::Bundle::main().infoString("CFBundleShortVersionString"));
    EXPECT_EQ(DeviceHelper::buildVersion(), platform::Bundle::main().infoString("CFBundleVersion"));
    EXPECT_EQ(DeviceHelper::infoValue("CFBundleIdentifier"), "com.quillon.macos.crewvane");
    EXPECT_FALSE(DeviceHelper::infoValue("NoSuchKey"));
}

TEST(BundleExtensionTest, BundleNameFallsBackToTheLastIdentifierComponent) {
    struct Case {
        std::map<std::string, std::string> info;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"CFBundleName", "Velmora"}, {"CFBundleIdentifier", "com.quillon.macos.crewvane"}}, "Velmora"},
        {{{"CFBundleIdentifier", "com.quillon.macos.crewvane"}}, "crewvane"},
        {{{"CFBundleIdentifier", "com.quillon.macos.crewvane."}}, "crewvane"},
        {{{"CFBundleIdentifier", "com..crewvane.."}}, "crewvane"},
        {{{"CFBundleIdentifier", "crewvane"}}, "crewvane"},
        {{{"CFBundleIdentifier", "..."}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::Bundle bundle(c.info, "/nonexistent");
        EXPECT_EQ(bundleName(bundle), c.expected) << bundle.identifier().value_or("(none)");
    }
    platform::Bundle versions({{"CFBundleShortVersionString", "4.2.0"}, {"CFBundleVersion", "4200"}}, "/nonexistent");
    EXPECT_EQ(shortVersionString(versions), "4.2.0");
    EXPECT_EQ(buildVersion(versions), "4200");
    EXPECT_EQ(infoString(versions, "CFBundleVersion"), "4200");
    EXPECT_FALSE(infoString(versions, "CFBundleName"));
}
