/*
 * Checks the logic behind the general and advanced preferences screens without a real window. A
 * fixture hands stored settings, a connection status and recording helpers to a data provider or
 * an actions object; the test then flips a switch or answers a sheet and reads back three things:
 * the stored value, the lines in the view's log and the posted notifications. Provider output is
 * flattened to strings by describe() and compared with strings built here. The records accumulate,
 * so they are cleared right before the step under test, and a sheet must be answered with
 * view->press before a confirmed change can show up in the store.
 */
#include "Core/LocalizedString.h"
#include "Core/tests/CoreTestSupport.h"
#include "UI/Screens/Preferences/Logic/AdvancedSettingsActions.h"
#include "UI/Screens/Preferences/Logic/AdvancedSettingsDataProvider.h"
#include "UI/Screens/Preferences/Logic/GeneralSettingsActions.h"
#include "UI/Screens/Preferences/Logic/GeneralSettingsDataProvider.h"
#include "UI/Screens/Preferences/Logic/tests/PreferencesTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "testsupport/TempHome.h"

#include <fstream>

namespace velmora::testing {
namespace {

using settings::describe;
using settings::GroupItem;
using settings::Item;
using Protocol = clientapi::ServerProtocol;

// Expected texts are looked up by key, so rewording a string does not break a comparison here.
std::string L(const char* key) {
    return localizedString(key);
}

// Builds the text describe() is expected to give for one switch row. With on true and enabled
// false the row ends in: switch on disabled *. Spaces, quotes and the star must match describe()
// exactly.
std::string toggle(const char* title, const char* description, bool on, bool enabled) {
    return "toggle \"" + L(title) + "\" \"" + L(description) + "\" switch " + (on ? "on" : "off") + " " +
           (enabled ? "enabled" : "disabled") + " *";
}

// The dependencies capture the fixture and read its fields when called, so a test may change
// versionStatus or status after the provider or actions object was made and the next call sees the
// new value.
class GeneralSettingsTest : public PreferencesTest {
protected:
    std::shared_ptr<GeneralSettingsDataProvider> makeProvider() {
        GeneralSettingsDataProvider::Dependencies d;
        d.threatBlockManager = threatBlock;
        d.alwaysOnVPNConfiguration = killSwitch;
        d.deviceSettingsRepository = deviceSettings;
        d.appSettings = appSettings;
        d.appVersionStatus = [this] { return versionStatus; };
        d.isLaunchAtLoginEnabled = [this] { return launchAgent->isLaunchAtLoginEnabled(); };
        return GeneralSettingsDataProvider::make(std::move(d));
    }
    // Builds a fresh actions object over the same shared stores, so a value written through one is
    // visible through the next. The view is not part of the dependencies and has to be attached
    // before a change is sent in.
    std::shared_ptr<GeneralSettingsActions> makeActions() {
        GeneralSettingsActions::Dependencies d;
        d.vpnStatus = [this] { return status; };
        d.threatBlockManager = threatBlock;
        d.alwaysOnVPNConfiguration = killSwitch;
        d.deviceSettingsRepository = deviceSettings;
        d.userSettingsRepository = settings;
        d.launchAgent = launchAgent;
        d.logger = logger;
        auto actions = std::make_shared<GeneralSettingsActions>(std::move(d));
        actions->view = view;
        return actions;
    }
    // Returns a list with a single group, so it can stand for the whole screen or, through [0],
    // for the last item behind notices. Launch at login and status notifications are expected
    // enabled in all cases; just threat block and always-on take an enabled flag.
    std::vector<std::string> group(bool launch, bool threat, bool threatEnabled, bool notices, bool alwaysOn,
                                   bool alwaysOnEnabled) {
        return {"group - {" + toggle("auto_launch_title", "auto_launch_description", launch, true) + "; separator; " +
                toggle("threatblock_title", "threatblock_description", threat, threatEnabled) + "; separator; " +
                toggle("status_notifications_title", "status_notifications_description", notices, true) + "; separator; " +
                toggle("always_on_vpn_title", "always_on_vpn_description", alwaysOn, alwaysOnEnabled) + "}"};
    }

    // Must stay above launchAgent: members are initialized in declaration order, and the
    // initializer below already calls home.path().
    testsupport::TempHome home;
    // Starts from the default locations and then points the autostart folder, both programs and
    // the application folder into the temporary home, so that entries are written and looked up
    // there and not in the account running the tests.
    std::shared_ptr<LaunchAgentManager> launchAgent = [this] {
        auto where = LaunchAgentManager::defaultLocations();
        where.autostartFolder = home.path() / "autostart";
        where.runningProgram = home.path() / "opt" / "Velmora";
        where.launcherProgram = home.path() / "opt" / "VelmoraLauncher";
        // The launcher in place: an entry naming a missing one reads as off.
        std::filesystem::create_directories(where.launcherProgram.parent_path());
        std::ofstream(where.launcherProgram) << "#!/bin/sh\n";
        // A file created through ofstream has no execute permission; owner_all adds it, which
        // makes the launcher a runnable script.
        std::filesystem::permissions(where.launcherProgram, std::filesystem::perms::owner_all);
        where.applicationFolders = {home.path() / "applications"};
        // The launch agent gets a log of its own. The fixture's logger therefore holds just what
        // the actions object writes, and tests can compare its full contents.
        return std::make_shared<LaunchAgentManager>(where, std::make_shared<RecordingLineLogger>());
    }();
    std::shared_ptr<RecordingLineLogger> logger = std::make_shared<RecordingLineLogger>();
    std::shared_ptr<RecordingSettingsView> view = std::make_shared<RecordingSettingsView>();
    AppVersionCheck::Status versionStatus = AppVersionCheck::Status::supported;
    VPNStatus status = VPNStatus::disconnected();
};

// One provider serves all steps while the stored state changes between calls, which shows that the
// items are worked out anew on each makeItems call and not kept from the first.
TEST_F(GeneralSettingsTest, ItemsFollowTheStoredStateAndTheOrganization) {
    auto provider = makeProvider();
    // First start: the status-notifications key is written as true.
    EXPECT_FALSE(defaults_->boolValue("enable-status-notifications").has_value());
    // This call also has a side effect: it stores the notifications key. The check that the key is
    // absent has to come before it, the check for true after it. The null reload action is
    // accepted.
    EXPECT_EQ(describe(provider->makeItems(nullptr)), group(false, false, true, true, false, true));
    EXPECT_EQ(defaults_->boolValue("enable-status-notifications"), true);

    // Forced threat block: notice, switch on and disabled whatever the member chose.
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "true")});
    auto forced = describe(provider->makeItems(nullptr));
    // A fatal assertion, because the lines below index into the list and would read past its end
    // if an item were missing.
    ASSERT_EQ(forced.size(), 2u);
    EXPECT_EQ(forced[0], "notification \"" + L("settings_managed_by_organization_message") + "\"");
    // Compared with the first start, just the threat block row differs: on instead of off, and
    // disabled. Nothing stored the choice, so the on state comes from the organization setting.
    EXPECT_EQ(forced[1], group(false, true, false, true, false, true)[0]);

    // Mandatory always-on: the switch shows the kill switch and is disabled; the version
    // warning comes first.
    storeOrganizationSettings({});
    // The organization list was emptied just before, which unlocks the threat block row again. The
    // management notice expected below therefore follows from the mandatory flag alone.
    deviceSettings->setIsAlwaysOnVPNMandatory(true);
    versionStatus = AppVersionCheck::Status::warning;
    auto mandatory = describe(provider->makeItems(nullptr));
    ASSERT_EQ(mandatory.size(), 3u);
    EXPECT_EQ(mandatory[0], "warning \"" + L("warning_version_notification_title") + "\" [" +
                                L("warning_version_extended_notification_description") + "|" +
                                L("warning_version_extended_notification_note") + "]");
    EXPECT_EQ(mandatory[1], "notification \"" + L("settings_managed_by_organization_message") + "\"");
    // No step stored always-on, yet its switch is expected on and locked, while threat block is
    // back to off and enabled.
    EXPECT_EQ(mandatory[2], group(false, false, true, true, true, false)[0]);

    versionStatus = AppVersionCheck::Status::critical;
    // The critical status puts no warning row at the top. Always-on is still mandatory here, so
    // the list is not empty and front() is valid.
    EXPECT_EQ(provider->makeItems(nullptr).front().is<Item::Warning>(), false);
}

// The provider keeps the reload action given to makeItems and runs it on the notification.
// Delivery happens inside post, so the counter can be checked at once without draining a queue.
TEST_F(GeneralSettingsTest, VersionStatusChangeRunsTheLatestReloadAction) {
    auto provider = makeProvider();
    int reloads = 0;
    provider->makeItems([&] { ++reloads; });
    platform::NotificationCenter::defaultCenter().post("appVersionStatusDidChangeKey");
    EXPECT_EQ(reloads, 1);
}

TEST_F(GeneralSettingsTest, StatusNotificationsSwitchStoresAndAnnouncesWithoutReload) {
    auto provider = makeProvider();
    // The reload action writes to the view's log, so the empty log at the end proves that flipping
    // this switch did not run it.
    auto items = provider->makeItems([&] { view->reloadSettings(); });
    const auto* row = settings::findRow(items, L("status_notifications_title"));
    ASSERT_NE(row, nullptr);
    // Building the items writes the key on a first start. Clearing afterwards leaves just what the
    // switch itself posts.
    notifications.clear();
    row->as<GroupItem::Toggle>()->action(false);
    EXPECT_EQ(defaults_->boolValue("enable-status-notifications"), false);
    EXPECT_EQ(notifications.names(), std::vector<std::string>{"statusNotificationsDidChangeKey"});
    EXPECT_TRUE(view->log.empty());
}

// Runs each status with both answers. A sheet is expected for connected and connecting, whatever
// the protocol, and none for disconnected or disconnecting, where the change is stored directly.
TEST_F(GeneralSettingsTest, ThreatBlockIsConfirmedWhileATunnelIsUpOrComingUp) {
    struct Case {
        const char* name;
        VPNStatus status;
        bool asks;
    };
    const Case cases[] = {
        {"disconnected", VPNStatus::disconnected(), false},
        {"connected", connected(Protocol::ikev2), true},
        {"connecting", connecting(Protocol::ferrowave), true},
        {"disconnecting", VPNStatus::disconnecting(7, std::nullopt, std::nullopt, Protocol::udp), false},
    };
    for (const auto& entry : cases) {
        for (bool ok : {true, false}) {
            // Reset before the notification record is cleared, so that a post caused by this setup
            // is not counted against the action.
            settings->setEnableThreatBlock(false);
            status = entry.status;
            view->log.clear();
            notifications.clear();
            // Kept in a local variable for the rest of the pass, because the answer arrives later
            // through the view's button and still has to reach this object.
            auto actions = makeActions();
            actions->threatBlockDidChange(true);
            if (entry.asks) {
                ASSERT_EQ(view->log, std::vector<std::string>{"confirm " + L("threatblock_toggle_popup_title") + " / " +
                                                              L("threatblock_toggle_popup_message")})
                    << entry.name;
                ASSERT_EQ(view->buttons.size(), 2u);
                EXPECT_EQ(view->buttons[0].first, L("ok"));
                EXPECT_EQ(view->buttons[1].first, L("cancel"));
                EXPECT_FALSE(settings->enableThreatBlock()) << "nothing stored before the answer";
                // The index follows the button order checked above: 0 is ok, 1 is cancel.
                view->press(ok ? 0 : 1);
            } else if (!ok) {
                // Without a sheet there is nothing to cancel, so the second pass would repeat the
                // first.
                continue;
            }
            // Connected and cancelled gives false, since it asks and ok is false; connected and
            // confirmed gives true; disconnected gives true because it never asks.
            bool stored = !entry.asks || ok;
            EXPECT_EQ(settings->enableThreatBlock(), stored) << entry.name << ok;
            // Reload is expected after a cancel too: the switch was already flipped on screen and
            // has to return to the stored value.
            EXPECT_EQ(view->log.back(), "reload") << entry.name;
            // Counts one name instead of comparing the list, so other notifications posted along
            // the way do not matter here.
            auto posted = notifications.names();
            EXPECT_EQ(std::count(posted.begin(), posted.end(), "threatBlockDidChangeKey"), stored ? 1 : 0) << entry.name;
        }
    }
}

// Tries the change from both stored values. With true stored, a request for off leaves true in
// place, so the member's own choice survives for the time when the organization no longer forces
// the setting.
TEST_F(GeneralSettingsTest, ForcedThreatBlockIsNotStored) {
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "true")});
    makeActions()->threatBlockDidChange(false);
    EXPECT_FALSE(settings->enableThreatBlock());
    settings->setEnableThreatBlock(true);
    makeActions()->threatBlockDidChange(false);
    EXPECT_TRUE(settings->enableThreatBlock());
}

TEST_F(GeneralSettingsTest, LaunchAtLoginIsRefusedWhileAnotherCopyIsRegistered) {
    std::filesystem::create_directories(home.path() / "applications");
    std::ofstream(home.path() / "applications" / "com.quillon.macos.crewvane.desktop")
        << "[Desktop Entry]\nType=Application\nExec=/opt/Other/Velmora %u\n";
    auto actions = makeActions();
    actions->launchAtLoginDidChange(true);
    // The alert comes first, then the reload that sets the switch back to off, since nothing was
    // registered.
    EXPECT_EQ(view->log, (std::vector<std::string>{"alert " + L("too_many_apps_title") + " / " + L("too_many_apps_message"),
                                                   "reload"}));
    EXPECT_FALSE(launchAgent->isLaunchAtLoginEnabled());
    EXPECT_FALSE(std::filesystem::exists(launchAgent->entryPath()));
    EXPECT_EQ(logger->lines(), std::vector<std::string>{
                                   "info: [LaunchAgent] Redundant copies of the app were found: [file:///opt/Other/Velmora]"});

    // Turning off is never refused.
    ASSERT_TRUE(launchAgent->setLaunchAtLogin(true));
    // Launch at login was just turned on through the agent itself, which succeeds with the other
    // copy still present: the refusal sits in the actions object, not in the agent. The alert
    // lines are dropped before the switch-off.
    view->log.clear();
    actions->launchAtLoginDidChange(false);
    EXPECT_EQ(view->log, std::vector<std::string>{"reload"});
    EXPECT_FALSE(launchAgent->isLaunchAtLoginEnabled());
    EXPECT_EQ(logger->lines().back(), "info: [LaunchAgent] `Launch app on login` setting changed to: false");
}

TEST_F(GeneralSettingsTest, LaunchAtLoginRegistersWithoutOtherCopies) {
    makeActions()->launchAtLoginDidChange(true);
    EXPECT_TRUE(launchAgent->isLaunchAtLoginEnabled());
    EXPECT_EQ(view->log, std::vector<std::string>{"reload"});
    EXPECT_EQ(logger->lines().back(), "info: [LaunchAgent] `Launch app on login` setting changed to: true");
}

// The dialog has three answers by index: 0 turns always-on on, 1 and 2 leave it off. Until 0 is
// pressed neither the setting nor auto-connect is stored and nothing is pushed to the kill switch.
TEST_F(GeneralSettingsTest, AlwaysOnIsEnabledOnlyThroughItsDialog) {
    for (size_t button : {1u, 2u}) { // "maybe later", the window's close button
        view->log.clear();
        auto actions = makeActions();
        actions->alwaysOnVPNDidChange(true);
        EXPECT_EQ(view->log, std::vector<std::string>{"always-on dialog"});
        view->press(button);
        EXPECT_EQ(view->log.back(), "reload");
        EXPECT_FALSE(deviceSettings->enableAlwaysOnVPN());
        EXPECT_FALSE(settings->autoConnectOnAppLaunchEnabled());
        EXPECT_EQ(killSwitch->pushes, 0);
    }
    auto actions = makeActions();
    actions->alwaysOnVPNDidChange(true);
    // Cleared while the dialog is open, so the record holds just what the confirmation posts. The
    // comparison below also fixes the order: auto-connect is announced before always-on.
    notifications.clear();
    view->press(0);
    EXPECT_TRUE(deviceSettings->enableAlwaysOnVPN());
    EXPECT_TRUE(settings->autoConnectOnAppLaunchEnabled());
    EXPECT_EQ(killSwitch->pushes, 1);
    EXPECT_EQ(notifications.names(),
              (std::vector<std::string>{"autoConnectOnAppLaunchDidChangeKey", "alwaysOnSettingDidChange"}));
    EXPECT_EQ(view->log.back(), "reload");

    // Off needs no confirmation.
    view->log.clear();
    actions->alwaysOnVPNDidChange(false);
    EXPECT_FALSE(deviceSettings->enableAlwaysOnVPN());
    // The counter runs on from the earlier push, so 2 means that switching off pushed once more.
    EXPECT_EQ(killSwitch->pushes, 2);
    EXPECT_EQ(view->log, std::vector<std::string>{"reload"});
}

// A change the always-on helper does not confirm (not running, or refused) is taken back:
// the switch shows the choice whose rules are still in force. A confirmed one stays, and
// a late refusal does not undo a newer change of the member's own.
TEST_F(GeneralSettingsTest, AlwaysOnChangeTheHelperDoesNotConfirmIsTakenBack) {
    // Here from is the stored state before the change, confirmed is the helper's answer and shown
    // is the state expected after it. For "off, refused" the store goes from true to false at
    // once, then back to true on the refusal.
    struct Case {
        const char* name;
        bool from;
        bool confirmed;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"off, refused", true, false, true},
        {"off, confirmed", true, true, false},
        {"on, refused", false, false, false},
        {"on, confirmed", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight to the repository, not through the actions, and followed by clearing
        // the answers, so answers[0] belongs to this pass's change.
        deviceSettings->setEnableAlwaysOnVPN(c.from);
        killSwitch->answers.clear();
        auto actions = makeActions();
        if (c.from) {
            actions->alwaysOnVPNDidChange(false);
        } else {
            actions->alwaysOnVPNDidChange(true);
            view->press(0);
        }
        EXPECT_EQ(deviceSettings->enableAlwaysOnVPN(), !c.from) << "stored at once";
        ASSERT_EQ(killSwitch->answers.size(), 1u);
        // Drops the lines of the change itself, so what remains is the effect of the helper's
        // answer: a reload when the change is taken back, nothing when it is confirmed.
        view->log.clear();
        killSwitch->answers[0](c.confirmed);
        EXPECT_EQ(deviceSettings->enableAlwaysOnVPN(), c.shown);
        EXPECT_EQ(view->log, c.confirmed ? std::vector<std::string>{} : std::vector<std::string>{"reload"});
    }

    // Two changes overlap here. Off waits on answers[0]; on, confirmed in its dialog, waits on
    // answers[1]. The answers then arrive in that order, and always-on has to stay on after both.
    deviceSettings->setEnableAlwaysOnVPN(true);
    killSwitch->answers.clear();
    auto actions = makeActions();
    actions->alwaysOnVPNDidChange(false);
    actions->alwaysOnVPNDidChange(true);
    view->press(0);
    ASSERT_EQ(killSwitch->answers.size(), 2u);
    killSwitch->answers[0](false);  // the refused "off" arrives after the member chose "on"
    EXPECT_TRUE(deviceSettings->enableAlwaysOnVPN());
    killSwitch->answers[1](true);
    EXPECT_TRUE(deviceSettings->enableAlwaysOnVPN());
}

// Goes through the switch and through enableAlwaysOnVPN directly. Both leave the stored choice and
// the kill switch alone, yet auto-connect on launch ends up on: the mandatory rule does not hold
// that part back.
TEST_F(GeneralSettingsTest, MandatoryAlwaysOnIsNotStored) {
    deviceSettings->setIsAlwaysOnVPNMandatory(true);
    auto actions = makeActions();
    actions->alwaysOnVPNDidChange(false);
    actions->enableAlwaysOnVPN();
    EXPECT_FALSE(deviceSettings->enableAlwaysOnVPN());
    EXPECT_EQ(killSwitch->pushes, 0);
    EXPECT_TRUE(settings->autoConnectOnAppLaunchEnabled());
}

// Needs less than the general fixture: a status callback and the user settings. The callback reads
// status when called, so a test sets it before sending in a change.
class AdvancedSettingsTest : public PreferencesTest {
protected:
    std::shared_ptr<AdvancedSettingsActions> makeActions() {
        AdvancedSettingsActions::Dependencies d;
        d.vpnStatus = [this] { return status; };
        d.userSettingsRepository = settings;
        auto actions = std::make_shared<AdvancedSettingsActions>(std::move(d));
        actions->view = view;
        return actions;
    }
    std::shared_ptr<RecordingSettingsView> view = std::make_shared<RecordingSettingsView>();
    VPNStatus status = VPNStatus::disconnected();
};

TEST_F(AdvancedSettingsTest, ItemsTable) {
    auto provider = std::make_shared<AdvancedSettingsDataProvider>(settings);
    struct Case {
        bool most;
        bool local;
    };
    // The pair with include-all off and local on is not listed; the actions clear local when
    // include-all goes off, as the next test shows.
    for (const auto& entry : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        settings->setTunnelMostNetworkTraffic(entry.most);
        settings->setTunnelLocalNetworkTraffic(entry.local);
        // The local row takes include-all as its enabled flag. With both off it reads off and
        // disabled; with include-all on and local off it reads off and enabled.
        EXPECT_EQ(describe(provider->makeItems()),
                  (std::vector<std::string>{
                      "notification \"" + L("advanced_available_sideload_message") + "\"",
                      "group \"" + L("advanced_kill_switch_section_title") + "\" {" +
                          toggle("advanced_include_all_networks_title", "advanced_include_all_networks_subtitle", entry.most, true) +
                          "; separator; " +
                          toggle("advanced_include_local_networks_title", "advanced_include_local_networks_subtitle",
                                 entry.local, entry.most) +
                          "}",
                  }));
    }
}

// Two stored values change but a single notification goes out. Code listening for the
// local-traffic key does not hear that it was switched off this way.
TEST_F(AdvancedSettingsTest, IncludeAllOffTurnsLocalOffAndPostsOnlyItsOwnKey) {
    settings->setTunnelMostNetworkTraffic(true);
    settings->setTunnelLocalNetworkTraffic(true);
    notifications.clear();
    makeActions()->includeAllNetworksDidChange(false);
    EXPECT_FALSE(settings->tunnelMostNetworkTraffic());
    EXPECT_FALSE(settings->tunnelLocalNetworkTraffic());
    EXPECT_EQ(notifications.names(), std::vector<std::string>{"tunnelMostNetworkTrafficDidChangeKey"});
    EXPECT_EQ(view->log, std::vector<std::string>{"reload"});
}

// The question depends on protocol and phase together: a connected ikev2 tunnel asks for threat
// block but not here, and a ferrowave tunnel that is disconnecting does not ask either.
TEST_F(AdvancedSettingsTest, OnlyAFerrowaveTunnelUpOrComingUpAsksFirst) {
    struct Case {
        const char* name;
        VPNStatus status;
        bool asks;
    };
    const Case cases[] = {
        {"connected ferrowave", connected(Protocol::ferrowave), true},
        {"connecting ferrowave", connecting(Protocol::ferrowave), true},
        {"connected ikev2", connected(Protocol::ikev2), false},
        {"connected openvpn", connected(Protocol::tcp), false},
        {"disconnecting ferrowave", VPNStatus::disconnecting(7, std::nullopt, std::nullopt, Protocol::ferrowave), false},
        {"invalid", VPNStatus::invalid(), false},
    };
    for (const auto& entry : cases) {
        for (bool ok : {true, false}) {
            // Include-all starts on, because the local option is offered only with it, and must
            // still be on after either answer.
            settings->setTunnelMostNetworkTraffic(true);
            settings->setTunnelLocalNetworkTraffic(false);
            status = entry.status;
            view->log.clear();
            notifications.clear();
            auto actions = makeActions(); // the screen holds it while its sheet is up
            actions->includeLocalNetworksDidChange(true);
            if (entry.asks) {
                ASSERT_EQ(view->log.size(), 1u) << entry.name;
                // The sheet carries the include-all texts although the change concerns local
                // networks.
                EXPECT_EQ(view->log[0], "confirm " + L("advanced_include_all_networks_change_title") + " / " +
                                            L("advanced_include_all_networks_change_message"));
                view->press(ok ? 0 : 1);
            } else if (!ok) {
                continue;
            }
            bool applied = !entry.asks || ok;
            EXPECT_EQ(settings->tunnelLocalNetworkTraffic(), applied) << entry.name << ok;
            EXPECT_TRUE(settings->tunnelMostNetworkTraffic());
            // The full list is compared: an applied change posts exactly its own key, a cancelled
            // one posts nothing. The reload is expected in both cases.
            EXPECT_EQ(notifications.names(),
                      applied ? std::vector<std::string>{"tunnelLocalNetworkTrafficDidChangeKey"} : std::vector<std::string>{})
                << entry.name << ok;
            EXPECT_EQ(view->log.back(), "reload");
        }
    }
}

} // namespace
} // namespace velmora::testing
