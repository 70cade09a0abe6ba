/*
 * Checks the rows made for a change of forced settings, the texts and icons they use, and the
 * action that opens the preferences. describe() flattens rows into short strings, so the case
 * table can spell out a whole window as a list of lines, and it checks the header's texts on the
 * way. The last test uses a delegate that counts its calls to follow the handler while the
 * delegate lives and after it is gone.
 */
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesActionsHandler.h"
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesDataProvider.h"

#include "Common/Logic/ImageCatalogue.h"
#include "Core/LocalizedString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using Provider = ForcedSettingsChangesDataProvider;
using S = ForcedOrganizationSetting;

// One line per row: "header", "section:<title key>", "list:<title key>/<message key>,…", "buttons".
std::vector<std::string> describe(const std::vector<Provider::ViewType>& rows) {
    // Looks up each key in turn and takes the first whose text matches, so two keys with the same
    // text would both read as the earlier one. A text the tests should recognise needs its key in
    // this list.
    auto keyOf = [](const std::string& text) {
        // The rows hold looked-up texts; map them back to the keys for a readable table.
        static const std::vector<std::string> keys{
            "centralized_settings_changes_enabled_title", "centralized_settings_changes_disabled_title",
            "centralized_settings_changes_threatblock_title", "centralized_settings_changes_biometrics_title",
            "centralized_settings_changes_always_on_vpn_title", "centralized_settings_changes_threatblock_enabled_message",
            "centralized_settings_changes_threatblock_disabled_message", "centralized_settings_changes_biometrics_enabled_message",
            "centralized_settings_changes_biometrics_disabled_message",
            "centralized_settings_changes_always_on_vpn_enabled_message",
            "centralized_settings_changes_always_on_vpn_disabled_message"};
        for (const auto& key : keys) {
            if (localizedString(key) == text) return key;
        }
        // The question mark sets an unmatched text apart from a key in the failure output.
        return std::string("?") + text;
    };
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        if (std::holds_alternative<Provider::Header>(row)) {
            const auto& header = std::get<Provider::Header>(row);
            // EXPECT and not ASSERT, because a fatal check cannot stand in a function that returns
            // a value.
            EXPECT_EQ(header.title, localizedString("centralized_settings_changes_title"));
            EXPECT_EQ(header.subtitle, localizedString("centralized_settings_changes_subtitle"));
            lines.push_back("header");
        } else if (const auto* section = std::get_if<Provider::Section>(&row)) {
            lines.push_back("section:" + keyOf(section->title));
        } else if (const auto* list = std::get_if<Provider::ChangelogList>(&row)) {
            std::string line = "list:";
            for (const auto& entry : list->list) {
                // Cuts the 21 characters of "centralized_settings_" from each key to keep the
                // lines short, so listed keys have to start with that prefix. Each entry ends with
                // a space, which is why the expected list lines do too.
                line += keyOf(entry.title).substr(21) + "/" + keyOf(entry.message).substr(21) + "/" + entry.icon.value_or("-") + " ";
            }
            lines.push_back(line);
        } else {
            // CloseButton is the one alternative of the variant left at this point.
            lines.push_back("buttons");
        }
    }
    return lines;
}

TEST(ForcedSettingsChanges, RowsPerChange) {
    struct Case {
        const char* name;
        OrganizationSettingsChange change;
        std::vector<std::string> rows;
    };
    // In each change the first list is the enabled side and the second the disabled side.
    const std::vector<Case> cases{
        {"only enabled", {{S::alwaysOnVPN}, {}},
         {"header", "section:centralized_settings_changes_enabled_title",
          "list:changes_always_on_vpn_title/changes_always_on_vpn_enabled_message/AlwaysOnVPNIcon ", "buttons"}},
        {"biometrics and always-on on, threat block off", {{S::biometrics, S::alwaysOnVPN}, {S::threatBlock}},
         {"header", "section:centralized_settings_changes_enabled_title",
          "list:changes_biometrics_title/changes_biometrics_enabled_message/BiometricsIcon "
          "changes_always_on_vpn_title/changes_always_on_vpn_enabled_message/AlwaysOnVPNIcon ",
          "section:centralized_settings_changes_disabled_title",
          "list:changes_threatblock_title/changes_threatblock_disabled_message/ThreatblockIcon ", "buttons"}},
        {"only disabled", {{}, {S::biometrics, S::threatBlock}},
         {"header", "section:centralized_settings_changes_disabled_title",
          "list:changes_biometrics_title/changes_biometrics_disabled_message/BiometricsIcon "
          "changes_threatblock_title/changes_threatblock_disabled_message/ThreatblockIcon ",
          "buttons"}},
        {"empty: header and buttons only", {{}, {}}, {"header", "buttons"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with only disabled settings also fixes the order inside a list: biometrics
        // comes before threat block because the change names them so.
        EXPECT_EQ(describe(Provider(c.change).items()), c.rows);
    }
}

TEST(ForcedSettingsChanges, IconsAndTextsExist) {
    auto table = englishLocalizableTable();
    ASSERT_TRUE(table);
    // Three settings with two sides each make six entries. The list is written by hand, so a new
    // setting is covered only once it is added here.
    for (auto setting : {S::threatBlock, S::biometrics, S::alwaysOnVPN}) {
        EXPECT_TRUE(ImageCatalogue::path(Provider::iconName(setting))) << Provider::iconName(setting);
        for (bool enabled : {true, false}) {
            auto entry = Provider::changelog(setting, enabled);
            // A text equal to no key would mean the lookup fell back to the key itself.
            EXPECT_EQ(entry.title.find("centralized_"), std::string::npos) << entry.title;
            EXPECT_EQ(entry.message.find("centralized_"), std::string::npos) << entry.message;
        }
    }
}

// Counts the calls, so that a test can tell one call from none or from two.
class RecordingDelegate : public ForcedSettingsChangesActionsHandlerDelegate {
public:
    void openPreferences() override { ++opened; }
    int opened = 0;
};

TEST(ForcedSettingsChanges, SettingsActionReachesALiveDelegateOnly) {
    // This is the delegate's only owner: the handler keeps a weak pointer, so the reset() below
    // destroys the object.
    auto delegate = std::make_shared<RecordingDelegate>();
    ForcedSettingsChangesActionsHandler handler{std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate>(delegate)};
    handler.openSettings();
    EXPECT_EQ(delegate->opened, 1);
    // From here the handler's lock() gives null. The counter went with the delegate and cannot be
    // read any more, so what the last call shows is that it returns without reaching for the
    // object.
    delegate.reset();
    handler.openSettings();  // gone: nothing happens
}

} // namespace
} // namespace velmora
