#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesDataProvider.h"
#include "UI/Screens/Preferences/Logic/VPNProtocolType.h"

#include "platform/system/Bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace velmora {
namespace {

// Every text key the forced-settings window and the smart remote access, Auto-connect and
// VPN protocol tabs look up is in the English table: the literal lookups in their sources,
// and the keys they compute.
TEST(PreferencesTabsTexts, EveryLocalizedKeyExists) {
    const auto table = englishLocalizableTable();
    ASSERT_TRUE(table);
    // The tests run from the source tree's resources, beside which the screens' sources sit.
    const auto screens = platform::Bundle::main().resourcePath().parent_path() / "app" / "UI" / "Screens";
    ASSERT_TRUE(std::filesystem::is_directory(screens)) << screens;
    const std::regex owned(R"(/(ForcedSettings|SmartAccess|AutoConnect|VPNProtocol)[A-Za-z]*\.cpp$)");
    const std::regex lookup(R"re(localizedString\(\s*(?:[^"()]*\?\s*)?"([^"]+)"(?:\s*:\s*"([^"]+)")?)re");
    const std::regex keyLiteral(R"re("(centralized_settings_[a-z_]+)")re");
    std::set<std::string> keys;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(screens)) {
        const auto path = entry.path().string();
        if (path.find("/tests/") != std::string::npos || !std::regex_search(path, owned)) continue;
        ++files;
        std::ifstream file(entry.path());
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
            keys.insert((*it)[1]);
            if ((*it)[2].matched) keys.insert((*it)[2]);
        }
        for (std::sregex_iterator it(text.begin(), text.end(), keyLiteral), end; it != end; ++it) keys.insert((*it)[1]);
    }
    for (auto type : allVPNProtocolTypes) {
        keys.insert(titleKey(type));
        keys.insert(descriptionKey(type));
    }
    EXPECT_GE(files, 10u);
    EXPECT_GT(keys.size(), 45u);  // the scan finds the lookups at all
    for (const auto& key : keys) EXPECT_TRUE(table->count(key)) << key;
}

} // namespace
} // namespace velmora
