// The forced-settings window, the smart remote access tab and its editor, and the
// Auto-connect tab, in their states, for the gallery.

#include "Models/B2BUser.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Common/Views/Support/WindowTheme.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangesViewController.h"
#include "UI/Screens/Preferences/AutoConnectViewController.h"
#include "UI/Screens/Preferences/PreferencesScreensFactory.h"
#include "UI/Screens/Preferences/SmartAccessViewController.h"
#include "UI/Screens/Preferences/VPNProtocolViewController.h"
#include "VPN/NetworkStatus.h"

#include "platform/storage/UserDefaults.h"

#include "GallerySupport.h"

#include <QAbstractItemView>
#include <QTemporaryDir>

namespace velmora {

namespace {

// A tab alone, in the dark look the preferences window gives it.
bool shot(QWidget& widget, const QDir& out, const QString& name) {
    // The theme goes only to a top-level widget that has no style sheet yet and is not a
    // BasicWindow. A child widget, a dialog with its own look or a window already styled by an
    // earlier shot is left as it is.
    if (widget.isWindow() && widget.styleSheet().isEmpty() && !dynamic_cast<BasicWindow*>(&widget)) {
        WindowTheme::apply(&widget);
    }
    // Showing a widget that is already visible changes nothing, so the same editor window can be
    // passed here several times as its contents change.
    widget.show();
    gallery::pump(60);
    return gallery::writePNG(widget.grab().toImage(), out, name);
}

// A signed-in member's settings in a throwaway database.
struct SettingsWorld {
    // The initializers below run in declaration order and each needs the ones above it: folder,
    // defaults, database, users, settings. Reordering them would read members not yet built. The
    // folder also goes last on destruction, after this struct has released the database.
    QTemporaryDir folder;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(folder.filePath("defaults.json").toStdString());
    std::shared_ptr<LocalDatabase> database = std::make_shared<LocalDatabase>(
        LocalDatabase::Options{folder.path().toStdString(), "com.quillon.macos.crewvane", defaults});
    std::shared_ptr<LocalUsersStorage> users = std::make_shared<LocalUsersStorage>(database);
    std::shared_ptr<UserSettingsRepository> settings =
        std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));

    // The settings storage is built on the users store, so a member is written before a scene
    // stores a preference.
    SettingsWorld() {
        B2BUser member("gallery", "Ada", "ada@example.org", std::nullopt, std::nullopt, "DE", false);
        database->write([&](DatabaseConnection* c) { users->replaceUser(c, member); });
    }
};

// A gateway list that never changes, which is why the delegate is ignored on setting and reported
// as an expired pointer: there is no update to announce.
class StaticSection : public GatewaysDataProvider {
public:
    StaticSection(std::string title, std::vector<std::pair<int64_t, std::string>> gateways)
        : title_(std::move(title)), gateways_(std::move(gateways)) {}
    std::weak_ptr<GatewaysDataProviderDelegate> delegate() const override { return {}; }
    void setDelegate(std::weak_ptr<GatewaysDataProviderDelegate>) override {}
    // Builds new gateways on every call, all disconnected, with the one name filling both name
    // fields. It returns a section even when the list is empty, never an empty optional.
    std::optional<GatewaySection> section() override {
        GatewaySection s;
        s.title = title_;
        for (const auto& [id, name] : gateways_) {
            s.gateways.push_back(std::make_shared<Gateway>(clientapi::ServerBundle(id, name, name, "gateway"),
                                                           Gateway::State::disconnected(), false));
        }
        return s;
    }

private:
    std::string title_;
    std::vector<std::pair<int64_t, std::string>> gateways_;
};

// An empty optional stands for a device on no named network; the always-on case uses it for its
// offline picture.
class NamedSSID : public SSIDProviderProtocol {
public:
    explicit NamedSSID(std::optional<std::string> name) : name_(std::move(name)) {}
    std::optional<std::string> currentSSID() const override { return name_; }

private:
    std::optional<std::string> name_;
};

class KillSwitch : public AlwaysOnVPNConditionProvider {
public:
    explicit KillSwitch(bool on) : on_(on) {}
    bool isKillSwitchEnabled() const override { return on_; }

private:
    bool on_;
};

bool forcedSettingsScenes(const QDir& out) {
    bool ok = true;
    // Each change holds two lists, the settings now enabled and then those on the other side. The
    // second case leaves the latter empty to show the window with one side only.
    const std::vector<std::pair<QString, OrganizationSettingsChange>> cases{
        {"forced-settings-both-sides",
         {{ForcedOrganizationSetting::biometrics, ForcedOrganizationSetting::alwaysOnVPN}, {ForcedOrganizationSetting::threatBlock}}},
        {"forced-settings-enabled-only", {{ForcedOrganizationSetting::threatBlock}, {}}},
    };
    for (const auto& [name, change] : cases) {
        BasicWindow window;
        window.setContentView(makeForcedSettingsChangesViewController(change, {}));
        ok = shot(window, out, name) && ok;
    }
    return ok;
}

bool smartAccessScenes(const QDir& out) {
    bool ok = true;
    SettingsWorld world;
    auto repository = world.settings;
    // Stores the name before building the tab, so the view model starts from it; an empty optional
    // clears what an earlier block stored, since all blocks share one repository. The editor moves
    // into the tab and is reached later through smartAccessInputWindowController().
    auto tabWith = [&](std::optional<SmartAccessDeviceName> stored) {
        repository->setSmartAccessDeviceName(stored);
        auto editor = std::make_unique<SmartAccessInputWindowController>(nullptr, [repository] { return repository; }, [] {});
        auto tab = std::make_unique<SmartAccessViewController>(SmartAccessViewModel::make(repository, nullptr, nullptr),
                                                               std::move(editor));
        tab->resize(560, 220);
        return tab;
    };
    {
        auto tab = tabWith(std::nullopt);
        ok = shot(*tab, out, "preferences-smart-access-no-name") && ok;
    }
    {
        auto tab = tabWith(SmartAccessDeviceName("mymac01", "mymac01.acme.velmora.network"));
        ok = shot(*tab, out, "preferences-smart-access-with-name") && ok;
        // The editor and its window are looked up only after this click, which opens them. If
        // either is missing, the three editor pictures cannot be made and the scene fails.
        tab->changeNameButton()->click();
        auto* editor = tab->smartAccessInputWindowController()->editor();
        auto* window = tab->smartAccessInputWindowController()->window();
        if (editor && window) {
            ok = shot(*window, out, "smart-access-editor-change") && ok;
            // Goes to the model directly instead of through typed keys. The 33 letters produce the
            // too-long state, and the valid "newname" that follows shows the same window leaving
            // it.
            editor->model()->textDidChange(std::string(33, 'a'));
            ok = shot(*window, out, "smart-access-editor-too-long") && ok;
            editor->model()->textDidChange("newname");
            ok = shot(*window, out, "smart-access-editor-changed") && ok;
            // Closed while the tab that owns the editor still exists; the tab goes at the end of
            // this block.
            window->close();
        } else {
            ok = false;
        }
    }
    {
        auto tab = tabWith(std::nullopt);
        // With no stored name the tab offers setting one instead of changing it, so this opens the
        // editor in its other form.
        tab->setNameButton()->click();
        if (auto* window = tab->smartAccessInputWindowController()->window()) {
            ok = shot(*window, out, "smart-access-editor-set") && ok;
            window->close();
        }
    }
    // Runs events left over from the closed windows while the world and its database are still
    // alive.
    gallery::pump(20);
    return ok;
}

// Declared ahead because the scenes below use it, while the definition follows them;
// plugGalleryTabs builds its Auto-connect tab with it too.
std::shared_ptr<AutoConnectViewModel> autoConnectModel(std::shared_ptr<UserSettingsRepository> settings,
                                                       std::optional<std::string> ssid, bool killSwitch);

bool autoConnectScenes(const QDir& out) {
    bool ok = true;
    struct Case {
        QString name;
        std::optional<std::string> ssid;
        bool killSwitch;
        std::vector<std::string> trusted;
    };
    // In the first case the current network, "Office", is also among the trusted ones, and one
    // name carries markup to show how the list renders it. The second has no network and no
    // trusted names, with the kill switch on.
    const std::vector<Case> cases{
        {"preferences-auto-connect-on-wifi", std::string("Office"), false, {"Home", "Office", "Cafe <b>Corner</b>"}},
        {"preferences-auto-connect-always-on-offline", std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        SettingsWorld world;
        world.settings->setAutoConnectOnUntrustedWifiEnabled(true);
        // 10 is the id of "Germany" among the shared gateways that autoConnectModel supplies, so
        // the stored choice matches an entry in the menu. Changing the id there means changing it
        // here.
        world.settings->setAutoConnectOnAppLaunchBundleId(10);
        world.settings->setAutoConnectTrustedSSIDs(c.trusted);
        AutoConnectViewController screen(autoConnectModel(world.settings, c.ssid, c.killSwitch));
        screen.resize(560, 520);
        ok = shot(screen, out, c.name) && ok;
        // Skipped for an empty list, which has no row to select. Row 1 is the second row, so a
        // case with trusted networks needs at least two; the one here has three.
        if (!c.trusted.empty()) {
            // A trusted network chosen: its row in the accent, the minus button usable.
            screen.tableView()->setCurrentRow(1);
            ok = shot(screen, out, c.name + "-row-selected") && ok;
        }
        if (c.ssid) {
            // The "Connect to" menu open: its headers, separators and gateways on the dark menu.
            auto* dropdown = screen.connectToView()->dropdownButton();
            // The open menu is a top-level window of its own and would not appear in a grab of the
            // screen. It is therefore grabbed through the window of the dropdown's view, and
            // hidden again before the screen is destroyed.
            dropdown->showPopup();
            gallery::pump(120);
            ok = gallery::writePNG(dropdown->view()->window()->grab().toImage(), out, "preferences-auto-connect-menu-open") && ok;
            dropdown->hidePopup();
        }
    }
    return ok;
}

// Reports one status for its whole life and ignores connect(), so no choice made in a scene can
// start a connection.
class FixedStatus : public ConnectionHelperProtocol {
public:
    explicit FixedStatus(VPNStatus status) : status_(std::move(status)) {}
    VPNStatus connectionStatus() const override { return status_; }
    void connect(const clientapi::ServerBundle&, bool) override {}

private:
    VPNStatus status_;
};

bool vpnProtocolScenes(const QDir& out) {
    bool ok = true;
    struct Case {
        QString name;
        std::optional<clientapi::ServerProtocol> stored;
    };
    const std::vector<Case> cases{
        {"preferences-vpn-protocol-automatic", std::nullopt},
        {"preferences-vpn-protocol-ferrowave", clientapi::ServerProtocol::ferrowave},
        {"preferences-vpn-protocol-stored-proxy", clientapi::ServerProtocol::proxy},
    };
    for (const auto& c : cases) {
        SettingsWorld world;
        world.settings->setPreferredProtocol(c.stored);
        // The status is connected over UDP in each case, whatever protocol is stored, because the
        // confirmation below appears only for a member who is connected.
        auto connection = std::make_shared<FixedStatus>(
            VPNStatus::connected(1, "10.0.0.1", "gw", clientapi::ServerProtocol::udp, std::nullopt, std::nullopt));
        auto model = std::make_shared<VPNProtocolScreenModel>(
            std::make_shared<VPNProtocolDataProvider>(world.settings),
            std::make_shared<VPNProtocolViewInteractor>(world.settings, connection), nullptr);
        VPNProtocolViewController screen(model);
        screen.resize(560, 520);
        ok = shot(screen, out, c.name) && ok;
        // True only for the automatic case, so the confirmation is drawn once. The choice goes to
        // the model rather than through a click, and the pump gives the sheet time to appear
        // before lastSheet() is read; no sheet means failure.
        if (!c.stored) {
            // Connected: picking IKEv2 asks first.
            model->didSelectProtocol(VPNProtocolType::ikev2);
            gallery::pump(60);
            if (auto* sheet = screen.lastSheet()) {
                ok = gallery::writePNG(sheet->grab().toImage(), out, "preferences-vpn-protocol-confirmation") && ok;
                sheet->close();
            } else {
                ok = false;
            }
        }
    }
    return ok;
}

std::shared_ptr<AutoConnectViewModel> autoConnectModel(std::shared_ptr<UserSettingsRepository> settings,
                                                       std::optional<std::string> ssid, bool killSwitch) {
    AutoConnectViewModel::Dependencies d;
    d.ssidProvider = std::make_shared<NamedSSID>(std::move(ssid));
    d.userSettingsRepository = std::move(settings);
    // The arguments are the organization's section, a section left out as null, and the shared
    // one. The ids 20, 10 and 11 differ across sections, so a stored id points to a single
    // gateway.
    d.autoConnectDataProvider = std::make_shared<AutoConnectDataProvider>(
        std::make_shared<StaticSection>("Organization gateways", std::vector<std::pair<int64_t, std::string>>{{20, "Headquarters"}}),
        nullptr,
        std::make_shared<StaticSection>("Shared gateways", std::vector<std::pair<int64_t, std::string>>{{10, "Germany"}, {11, "France"}}));
    d.alwaysOnVPNConfiguration = std::make_shared<KillSwitch>(killSwitch);
    return AutoConnectViewModel::make(std::move(d));
}

} // namespace

// The Auto-connect, VPN protocol and smart remote access tabs over the member's settings, as
// the program plugs them into the preferences window: a member on the "Office" Wi-Fi with
// nothing trusted yet, disconnected.
void plugGalleryTabs(PreferencesScreensFactory& factory, std::shared_ptr<UserSettingsRepository> settings) {
    // The closure keeps its own shared pointer to the settings, so they last as long as the
    // factory holds it. Each call returns a new page without a parent, and whoever asked for it
    // takes ownership.
    factory.screens[PreferencesToolbarItem::autoconnect] = [settings](const PreferencesScreensFactory::Context&) -> QWidget* {
        return new AutoConnectViewController(autoConnectModel(settings, std::string("Office"), false));
    };
    // Disconnected here, unlike in vpnProtocolScenes, so the window's tab is drawn for a member
    // without a running connection.
    factory.screens[PreferencesToolbarItem::vpnProtocol] = [settings](const PreferencesScreensFactory::Context&) -> QWidget* {
        auto connection = std::make_shared<FixedStatus>(VPNStatus::disconnected());
        return new VPNProtocolViewController(std::make_shared<VPNProtocolScreenModel>(
            std::make_shared<VPNProtocolDataProvider>(settings), std::make_shared<VPNProtocolViewInteractor>(settings, connection),
            nullptr));
    };
    factory.screens[PreferencesToolbarItem::smartAccess] = [settings](const PreferencesScreensFactory::Context&) -> QWidget* {
        // Each page gets its own editor controller with no parent window; the page takes it over,
        // so the two live and die together.
        auto editor = std::make_unique<SmartAccessInputWindowController>(nullptr, [settings] { return settings; }, [] {});
        return new SmartAccessViewController(SmartAccessViewModel::make(settings, nullptr, nullptr), std::move(editor));
    };
}

// Every group runs even after an earlier one has failed, because the call stands to the left of
// "&& ok"; one failure is enough to make the result false.
bool preferencesTabScenes(const QDir& out) {
    bool ok = forcedSettingsScenes(out);
    ok = smartAccessScenes(out) && ok;
    ok = autoConnectScenes(out) && ok;
    ok = vpnProtocolScenes(out) && ok;
    return ok;
}

} // namespace velmora
