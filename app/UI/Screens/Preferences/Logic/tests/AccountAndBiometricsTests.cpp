/*
 * Checks which rows the account and biometrics tabs offer for each combination of stored state and
 * organization policy. Two in-memory repositories stand in for the stored two-factor methods and
 * organization settings; a test fills their public fields, hands them to a provider and compares
 * the rows it makes with a table. The account rows are compared as values, the biometrics rows as
 * the text settings::describe gives. A last test runs the action of each toggle and checks which
 * delegate operation it reaches.
 */
#include "Core/LocalizedString.h"
#include "UI/Screens/Preferences/Logic/AccountDataProvider.h"
#include "UI/Screens/Preferences/Logic/BiometricsDataProvider.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Method = TwoFactorAuthMethod::Method;
using ViewType = AccountDataProvider::ViewType;

// Answers from a plain field, so the base class can be built on a null argument. An empty optional
// stands for nothing stored, which is a different state from a stored but empty list.
class StoredMethods final : public TwoFactorConfigurationRepository {
public:
    StoredMethods() : TwoFactorConfigurationRepository(nullptr) {}
    std::optional<std::vector<TwoFactorAuthMethod>> authMethods() const override { return methods; }
    std::optional<std::vector<TwoFactorAuthMethod>> methods;
};

// Starts with no settings at all, which the tables use as the case where the organization forces
// nothing.
class StoredOrganizationSettings final : public OrganizationSettingsRepository {
public:
    StoredOrganizationSettings() : OrganizationSettingsRepository(nullptr) {}
    std::vector<OrganizationSetting> organizationSettings() const override { return settings; }
    std::vector<OrganizationSetting> settings;
};

// Only the identifier and the value matter to these tests; the other arguments are fixed filler.
OrganizationSetting setting(const char* identifier, const char* value) {
    return OrganizationSetting(identifier, "bool", "g", "", value);
}

// Rows appear only when both an SMS and a TOTP entry are stored; even a forced policy shows
// nothing otherwise. Methods that are on come before those that are off, and TOTP leads when both
// are on, whatever the stored order. The flag of twoFactor is false just for the sole method that
// is on under a forced policy: {totpOff, smsOn} forced gives the notice, the header, SMS with
// false, then TOTP with true. With neither on, a single enable row replaces the two.
TEST(AccountDataProviderTest, MakeViewTypesTable) {
    const TwoFactorAuthMethod totpOn(Method::totp, true, std::nullopt), totpOff(Method::totp, false, std::nullopt);
    const TwoFactorAuthMethod smsOn(Method::sms, true, std::nullopt), smsOff(Method::sms, false, std::nullopt);
    const TwoFactorAuthMethod recovery(Method::recovery, true, std::nullopt);
    const auto notice = ViewType::notification(localizedString("2fa_forced_notification_message"));
    using Methods = std::optional<std::vector<TwoFactorAuthMethod>>;
    struct Case {
        const char* name;
        Methods stored;
        bool forced;
        std::vector<ViewType> rows;
    };
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, true, {}},
        {"no sms", std::vector{totpOn, recovery}, false, {}},
        {"no totp", std::vector{smsOn}, false, {}},
        {"both on", std::vector{smsOn, totpOn}, false,
         {ViewType::header(), ViewType::twoFactor(totpOn, true), ViewType::twoFactor(smsOn, true)}},
        {"both on, forced", std::vector{smsOn, totpOn}, true,
         {notice, ViewType::header(), ViewType::twoFactor(totpOn, true), ViewType::twoFactor(smsOn, true)}},
        {"only sms", std::vector{totpOff, smsOn}, false,
         {ViewType::header(), ViewType::twoFactor(smsOn, true), ViewType::twoFactor(totpOff, true)}},
        {"only sms, forced", std::vector{totpOff, smsOn}, true,
         {notice, ViewType::header(), ViewType::twoFactor(smsOn, false), ViewType::twoFactor(totpOff, true)}},
        {"only totp", std::vector{totpOn, smsOff}, false,
         {ViewType::header(), ViewType::twoFactor(totpOn, true), ViewType::twoFactor(smsOff, true)}},
        {"only totp, forced", std::vector{totpOn, smsOff}, true,
         {notice, ViewType::header(), ViewType::twoFactor(totpOn, false), ViewType::twoFactor(smsOff, true)}},
        {"none on", std::vector{totpOff, smsOff}, false, {ViewType::header(), ViewType::enableTwoFactor()}},
        {"none on, forced", std::vector{totpOff, smsOff}, true, {notice, ViewType::header(), ViewType::enableTwoFactor()}},
        // The first entry of a kind counts.
        {"first of each kind", std::vector{smsOff, totpOff, smsOn, totpOn}, false,
         {ViewType::header(), ViewType::enableTwoFactor()}},
    };
    for (const auto& entry : cases) {
        auto methods = std::make_shared<StoredMethods>();
        methods->methods = entry.stored;
        auto organization = std::make_shared<StoredOrganizationSettings>();
        // The cases that are not forced leave the setting out altogether, rather than storing a
        // negative value.
        if (entry.forced) organization->settings = {setting("force_two_factor_auth", "Yes")};
        AccountDataProvider provider(methods, organization);
        EXPECT_EQ(provider.makeViewTypes(), entry.rows) << entry.name;
    }
}

// A forced policy changes the rows only while protection is on: it adds a notice and disables the
// first toggle, but the passcode change stays enabled. Without biometrics the same layout appears
// with passcode texts, below a notice that they are unavailable.
TEST(BiometricsDataProviderTest, FourCasesAndTheForcedVariants) {
    auto L = [](const char* key) { return localizedString(key); };
    // Builds the line expected from settings::describe for one toggle, so the wording must follow
    // that format exactly. The on argument is the row's switch position, not the stored state:
    // where protection is off, the expected row has the "enable" button and reads "on enabled".
    auto toggle = [&](const char* title, const char* description, const char* button, bool on, bool enabled) {
        return "toggle \"" + L(title) + "\" \"" + L(description) + "\" button \"" + L(button) + "\" " + (on ? "on" : "off") +
               " " + (enabled ? "enabled" : "disabled") + " *";
    };
    const std::string unavailable = "notification \"" + L("biometrics_unavailable_message") + "\"";
    const std::string forcedNotice = "notification \"" + L("biometrics_forced_notification_message") + "\"";
    struct Case {
        const char* name;
        bool available;
        bool on;
        bool forced;
        std::vector<std::string> items;
    };
    // Where both notices apply, the forced one stands above the unavailable one, as in the last
    // case.
    const std::vector<Case> cases{
        {"available, off", true, false, false,
         {"group - {" + toggle("biometrics_toggle_title", "biometrics_toggle_description", "enable", true, true) + "}"}},
        {"available, off, forced", true, false, true,
         {"group - {" + toggle("biometrics_toggle_title", "biometrics_toggle_description", "enable", true, true) + "}"}},
        {"available, on", true, true, false,
         {"group - {" + toggle("biometrics_toggle_title", "biometrics_toggle_description", "disable", false, true) +
          "; separator; " +
          toggle("biometrics_change_passcode_title", "biometrics_change_passcode_details_enrolled", "change", false, true) + "}"}},
        {"available, on, forced", true, true, true,
         {forcedNotice,
          "group - {" + toggle("biometrics_toggle_title", "biometrics_toggle_description", "disable", false, false) +
              "; separator; " +
              toggle("biometrics_change_passcode_title", "biometrics_change_passcode_details_enrolled", "change", false, true) +
              "}"}},
        {"unavailable, off", false, false, false,
         {unavailable, "group - {" +
                           toggle("biometrics_toggle_passcode_title", "biometrics_toggle_passcode_description", "enable", true, true) +
                           "}"}},
        {"unavailable, on", false, true, false,
         {unavailable,
          "group - {" + toggle("biometrics_toggle_passcode_title", "biometrics_toggle_passcode_description", "disable", false, true) +
              "; separator; " +
              toggle("biometrics_change_passcode_title", "biometrics_change_passcode_details_not_enrolled", "change", false, true) +
              "}"}},
        {"unavailable, on, forced", false, true, true,
         {forcedNotice, unavailable,
          "group - {" +
              toggle("biometrics_toggle_passcode_title", "biometrics_toggle_passcode_description", "disable", false, false) +
              "; separator; " +
              toggle("biometrics_change_passcode_title", "biometrics_change_passcode_details_not_enrolled", "change", false, true) +
              "}"}},
    };
    for (const auto& entry : cases) {
        auto organization = std::make_shared<StoredOrganizationSettings>();
        if (entry.forced) organization->settings = {setting("biometrics_enabled", "true")};
        // The two closures refer to the table entry, which outlives the provider made in this
        // pass.
        auto provider = std::make_shared<BiometricsDataProvider>(BiometricsDataProvider::Dependencies{
            [&] { return entry.available; }, [&] { return entry.on; }, organization});
        EXPECT_EQ(settings::describe(provider->items()), entry.items) << entry.name;
    }
}

// Each row reaches its own delegate operation.
TEST(BiometricsDataProviderTest, RowsReachTheirActions) {
    struct Recorder final : BiometricsDataProviderDelegate {
        void enableBiometrics() override { calls.push_back("enableBiometrics"); }
        void disableBiometrics() override { calls.push_back("disableBiometrics"); }
        void enablePasscode() override { calls.push_back("enablePasscode"); }
        void disablePasscode() override { calls.push_back("disablePasscode"); }
        void changePasscode() override { calls.push_back("changePasscode"); }
        std::vector<std::string> calls;
    };
    // One recorder serves all four providers, so the calls pile up in the order of the loops.
    auto recorder = std::make_shared<Recorder>();
    for (bool available : {true, false}) {
        for (bool on : {false, true}) {
            // No organization settings are given, so the rows are those of the cases without a
            // forced policy.
            auto provider = std::make_shared<BiometricsDataProvider>(
                BiometricsDataProvider::Dependencies{[=] { return available; }, [=] { return on; }, nullptr});
            provider->delegate = recorder;
            for (const auto& item : provider->items()) {
                // Notices sit beside the groups and separators inside them; both are passed over,
                // as only toggles carry the actions tested here.
                if (const auto* group = item.as<settings::Item::Group>()) {
                    for (const auto& row : group->items) {
                        // The argument is true even for rows that disable something, so the row
                        // itself and not the value passed must pick the operation.
                        if (const auto* toggle = row.as<settings::GroupItem::Toggle>()) toggle->action(true);
                    }
                }
            }
        }
    }
    // Available gives one call when off and two when on, and unavailable does the same with the
    // passcode operations: 1 + 2 + 1 + 2 = 6 calls.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"enableBiometrics", "disableBiometrics", "changePasscode",
                                                         "enablePasscode", "disablePasscode", "changePasscode"}));
}

} // namespace
} // namespace velmora
