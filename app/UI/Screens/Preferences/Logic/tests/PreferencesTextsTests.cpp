/*
 * Checks that a fixed list of text keys is present in the English table. The list is kept by hand,
 * whereas PreferencesTabsTextsTests.cpp collects its keys by scanning sources, so a key that the
 * preferences start to use is covered here only once it has been added.
 */
#include "Core/LocalizedString.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Every text key the preferences window and its tabs show has an English text.
TEST(PreferencesTexts, EveryKeyHasAnEnglishText) {
    auto table = englishLocalizableTable();
    // Fatal on purpose: the loop below dereferences the table, so the test has to stop here if it
    // could not be loaded.
    ASSERT_TRUE(table);
    // Kept in alphabetical order, which makes a duplicate or a missing neighbour easy to spot. A
    // key that is renamed in a screen has to be renamed here as well, or the test goes on checking
    // the old one.
    const std::vector<std::string> keys{
        "2fa_disabled_last_success_subtitle",
        "2fa_disabled_sms_success_title",
        "2fa_disabled_success_subtitle",
        "2fa_disabled_totp_success_title",
        "2fa_forced_notification_message",
        "2fa_toggle_button_disable_title",
        "2fa_toggle_button_enable_title",
        "2fa_toggle_info_disabled_title",
        "2fa_toggle_info_enabled_title",
        "account_2fa_enable_any_method_title",
        "account_2fa_enable_sms_method_title",
        "account_2fa_enable_totp_method_title",
        "account_2fa_methods_title",
        "advanced_available_sideload_message",
        "advanced_include_all_networks_change_message",
        "advanced_include_all_networks_change_title",
        "advanced_include_all_networks_subtitle",
        "advanced_include_all_networks_title",
        "advanced_include_local_networks_subtitle",
        "advanced_include_local_networks_title",
        "advanced_kill_switch_section_title",
        "always_on_vpn_description",
        "always_on_vpn_title",
        "auto_launch_description",
        "auto_launch_title",
        "biometrics_change_passcode_details_enrolled",
        "biometrics_change_passcode_details_not_enrolled",
        "biometrics_change_passcode_title",
        "biometrics_forced_notification_message",
        "biometrics_toggle_description",
        "biometrics_toggle_passcode_description",
        "biometrics_toggle_passcode_title",
        "biometrics_toggle_title",
        "biometrics_unavailable_message",
        "cancel",
        "change",
        "close",
        "disable",
        "enable",
        "log_out",
        "log_out_confirmation_message",
        "maybe_later",
        "ok",
        "preferences",
        "preferences_general_screen_always_on_vpn_alert_subtitle",
        "preferences_general_screen_always_on_vpn_alert_title",
        "preferences_tab_title_account",
        "preferences_tab_title_advanced",
        "preferences_tab_title_autoconnect",
        "preferences_tab_title_biometrics",
        "preferences_tab_title_general",
        "preferences_tab_title_smart_access",
        "preferences_tab_title_vpn_protocol",
        "screen_not_available_message",
        "screen_not_available_title",
        "settings_managed_by_organization_message",
        "something_went_wrong_message",
        "something_went_wrong_title",
        "status_notifications_description",
        "status_notifications_title",
        "threatblock_description",
        "threatblock_title",
        "threatblock_toggle_popup_message",
        "threatblock_toggle_popup_title",
        "too_many_apps_message",
        "too_many_apps_title",
        "warning_version_extended_notification_description",
        "warning_version_extended_notification_note",
        "warning_version_notification_title",
    };
    // Uses EXPECT, so the loop carries on after a failure and one run names each missing key. Only
    // presence is tested: a key whose text is empty would still pass.
    for (const auto& key : keys) {
        EXPECT_TRUE(table->count(key)) << key;
    }
}

} // namespace
} // namespace velmora
