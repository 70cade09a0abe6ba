// The preferences window and its tabs in their states, for the gallery: every screen runs
// over a private database in a temporary folder.

#include "Models/B2BUser.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "UI/Screens/Preferences/AccountViewController.h"
#include "UI/Screens/Preferences/BiometricsViewController.h"
#include "UI/Screens/Preferences/PreferencesScreensFactory.h"
#include "UI/Screens/Preferences/PreferencesWindowController.h"
#include "UI/Screens/Preferences/SettingsStackView.h"

#include "GallerySupport.h"

#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>

namespace velmora {

// The tabs the program plugs in (PreferencesTabsScenes.cpp).
void plugGalleryTabs(PreferencesScreensFactory& factory, std::shared_ptr<UserSettingsRepository> settings);

namespace {

using settings::GroupItem;
using settings::Item;
using settings::ToggleStyle;
using Method = TwoFactorAuthMethod::Method;

// The default 80 ms serves single pages; the whole-window scenes ask for 150 after each switch or
// click, before they grab.
void settle(int milliseconds = 80) { gallery::pump(milliseconds); }

// The widget must be shown and given time before the grab, so that layout and styling are in the
// picture. It stays visible afterwards, and the result is whatever writePNG reports.
bool shot(QWidget& widget, const QDir& out, const QString& name) {
    widget.show();
    settle();
    return gallery::writePNG(widget.grab().toImage(), out, name);
}

// A page as the preferences window shows it: in the window's dark look.
bool screenShot(QWidget* screen, const QDir& out, const QString& name) {
    // Takes ownership at once, so the pages that factories and scenes hand over as raw pointers
    // are deleted on return. A caller must not touch the page after this call.
    std::unique_ptr<QWidget> owner(screen);
    WindowTheme::apply(screen);
    screen->resize(620, 460);
    return shot(*screen, out, name);
}

// Answers from memory: the base class gets a null store, and authMethods() is overridden so that
// the answer comes from stored_. An empty optional (no data at all) stays distinct from a list
// whose methods are all off, and the account scenes draw both.
class StoredMethods final : public TwoFactorConfigurationRepository {
public:
    explicit StoredMethods(std::optional<std::vector<TwoFactorAuthMethod>> stored)
        : TwoFactorConfigurationRepository(nullptr), stored_(std::move(stored)) {}
    std::optional<std::vector<TwoFactorAuthMethod>> authMethods() const override { return stored_; }

private:
    std::optional<std::vector<TwoFactorAuthMethod>> stored_;
};

// Same pattern as StoredMethods, with a null store for the base and a fixed list for the answer.
// An empty list stands for an organization that forces nothing.
class FixedOrganizationSettings final : public OrganizationSettingsRepository {
public:
    explicit FixedOrganizationSettings(std::vector<OrganizationSetting> settings)
        : OrganizationSettingsRepository(nullptr), settings_(std::move(settings)) {}
    std::vector<OrganizationSetting> organizationSettings() const override { return settings_; }

private:
    std::vector<OrganizationSetting> settings_;
};

// One object plays both the condition that screens read and the configuration they change, so
// services() can hand out the same instance twice. The setters leave the flag alone; a scene
// changes it by writing to it directly.
class FixedKillSwitch final : public AlwaysOnVPNConditionProvider, public AlwaysOnVPNConfigurationProtocol {
public:
    bool isKillSwitchEnabled() const override { return on; }
    void setKillSwitchState() override {}
    // Answers true immediately, inside the call, and leaves the flag as it was. An empty callback
    // is allowed and skipped.
    void setKillSwitchStateAndReport(std::function<void(bool)> answered) override {
        if (answered) answered(true);
    }
    bool on = false;
};

// The preferences' repositories over a database in a temporary folder, a signed-in member.
struct Home {
    // Declared first so that it is destroyed last: members go in reverse order, so Home lets go of
    // its stores and database before the temporary folder is removed.
    QTemporaryDir folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<LocalUsersStorage> users;
    std::shared_ptr<LocalOrganizationSettingsStorage> organization;
    std::shared_ptr<FixedKillSwitch> killSwitch = std::make_shared<FixedKillSwitch>();
    // The lambda in services() reads this on each call, so a scene can change it after
    // construction, as long as it does so before the screen asks.
    AppVersionCheck::Status version = AppVersionCheck::Status::supported;

    // The order matters: the database options carry the defaults, and both stores need the
    // database. The member is written last, once the users store exists, so that currentUser() has
    // someone to return.
    Home() {
        std::filesystem::path root = folder.path().toStdString();
        defaults = std::make_shared<platform::UserDefaults>(root / "defaults.json");
        database = std::make_shared<LocalDatabase>(LocalDatabase::Options{root, "com.quillon.macos.crewvane", defaults});
        users = std::make_shared<LocalUsersStorage>(database);
        organization = std::make_shared<LocalOrganizationSettingsStorage>(database);
        B2BUser member("u1", "Ada", "ada.lovelace@example.org", std::nullopt, std::nullopt, "DE", false);
        database->write([&](DatabaseConnection* c) { users->replaceUser(c, member); });
        defaults->set("organizationId", std::string("example-org"));
    }
    void storeOrganizationSettings(const std::vector<OrganizationSetting>& list) {
        database->write([&](DatabaseConnection* c) { organization->replaceOrganizationSettings(c, list); });
    }
    // Each call makes a new repository, but all of them sit on the same database and users store.
    // That is how a setting written by a scene reaches a screen that holds a repository of its
    // own.
    std::shared_ptr<UserSettingsRepository> userSettings() const {
        return std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));
    }
    std::shared_ptr<DeviceSettingsRepository> deviceSettings() const {
        return std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(database));
    }
    // Most of these lambdas capture this, so the Home must neither move nor go away while a
    // factory still uses the result. The scenes declare the Home before the factory, which makes
    // it outlive the factory.
    PreferencesServices services() {
        PreferencesServices s;
        s.makeUserSettingsRepository = [this] { return userSettings(); };
        s.makeOrganizationSettingsRepository = [this] { return std::make_shared<OrganizationSettingsRepository>(organization); };
        s.makeThreatBlockDNSServersRepository = [] { return nullptr; };
        s.makeDeviceSettingsRepository = [this] { return deviceSettings(); };
        s.makeAppSettings = [this] { return std::make_shared<AppSettings>(defaults); };
        // Both roles share one object, so setting killSwitch->on in a scene shows through
        // whichever of the two a screen consults.
        s.killSwitchCondition = killSwitch;
        s.killSwitchConfiguration = killSwitch;
        s.appVersionStatus = [this] { return version; };
        s.vpnStatus = [] { return VPNStatus::disconnected(); };
        s.biometricsAvailable = [] { return false; };
        // The email lookup holds the users store itself rather than this. With no current user it
        // gives an empty optional instead of reading through a missing one.
        auto members = users;
        s.email = [members]() -> std::optional<std::string> {
            auto user = members->currentUser();
            return user ? user->email : std::nullopt;
        };
        // The account tab gets fixed two-factor methods, TOTP on and SMS off, while its
        // organization settings come from this Home's database, so storeOrganizationSettings() can
        // affect it.
        s.accountDataProvider = std::make_shared<AccountDataProvider>(
            std::make_shared<StoredMethods>(std::vector<TwoFactorAuthMethod>{{Method::totp, true, std::nullopt},
                                                                             {Method::sms, false, std::nullopt}}),
            std::make_shared<OrganizationSettingsRepository>(organization));
        return s;
    }
};

// Only the identifier and the value vary between scenes. The value is text even for a flag, as in
// setting("biometrics_enabled", "true").
OrganizationSetting setting(const char* identifier, const char* value) {
    return OrganizationSetting(identifier, "bool", "g", "", value);
}

// The window grabbed with a title bar drawn above it, as a member sees the window's title
// (the offscreen platform draws no decorations).
QImage withTitle(QWidget& window) {
    // At a pixel ratio of 1, a 740 by 560 grab becomes a 740 by 588 image: the title is centred in
    // rows 0 to 27 and the content starts at row 28.
    const QImage content = window.grab().toImage();
    const int bar = 28;
    QImage image(content.width(), content.height() + bar, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(content.devicePixelRatio());
    image.fill(QColor(48, 48, 48));
    QPainter painter(&image);
    painter.setPen(QColor(230, 230, 230));
    QFont font = window.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, content.width(), bar), Qt::AlignCenter, window.windowTitle());
    painter.drawImage(QPoint(0, bar), content);
    return image;
}

// The whole window on each tab in turn, the tab chosen the member's way (its toolbar item).
bool windowScenes(const QDir& out) {
    bool ok = true;
    Home home;
    PreferencesScreensFactory factory(home.services());
    plugGalleryTabs(factory, home.userSettings());
    auto items = PreferencesToolbarItems::makePreferenceItems(true, true);
    // Declared empty ahead of the switcher because the two refer to each other: the controller
    // needs its delegate when it is made, and the delegate needs the controller to switch tabs.
    std::shared_ptr<PreferencesWindowController> controller;
    // Passes a tab choice on to a function filled in later. Until then show is empty, and the test
    // in showSelectedTab keeps an early call from throwing.
    struct Switcher final : PreferencesWindowControllerDelegate {
        std::function<void(PreferencesToolbarItem)> show;
        void showSelectedTab(PreferencesToolbarItem item) override {
            if (show) show(item);
        }
    };
    auto switcher = std::make_shared<Switcher>();
    controller = PreferencesWindowController::makePreferencesWindowController(
        items, switcher, {}, [&factory](PreferencesToolbarItem item) { return factory.makeScreen(item, {}); });
    // Closes the loop now that the controller exists. The capture is by reference, so the switcher
    // adds no ownership of the controller and no reference cycle arises.
    switcher->show = [&controller](PreferencesToolbarItem item) { controller->showScreen(item); };
    controller->showScreen(PreferencesToolbarItem::general);
    auto* window = controller->window();
    window->resize(740, 560);
    window->show();
    settle(150);
    const auto actions = controller->toolbar()->items();
    // Pairs toolbar action n with item n, which relies on the toolbar listing its actions in the
    // order of items. Both lengths bound the loop, so a mismatch cannot index past either list.
    for (qsizetype index = 0; index < actions.size() && index < static_cast<qsizetype>(items.size()); ++index) {
        actions[index]->trigger();
        settle(150);
        const QString name = QStringLiteral("prefs-window-tab-%1").arg(QString::fromStdString(PreferencesToolbarItems::rawValue(items[index])));
        // The write stands before "&& ok" on purpose: the other way round, one failure would
        // short-circuit and leave out all later pictures. The scenes below use the same form.
        ok = gallery::writePNG(withTitle(*window), out, name) && ok;
        if (items[index] == PreferencesToolbarItem::account) {
            // The log-out confirmation, on the window.
            auto buttons = window->findChildren<QPushButton*>();
            // The button is recognised by its localized caption, so this follows the text in use.
            // The loop stops after the first match, so one confirmation is opened.
            for (auto* button : buttons) {
                if (button->text().toStdString() != localizedString("log_out")) continue;
                button->click();
                settle(150);
                // The confirmation has to be a child of the window to be found, and the click must
                // return while it is still open, so a dialog that blocked inside the click would
                // stall the gallery here. Rejecting it cancels the log-out and clears the way for
                // the remaining tabs; no dialog counts as a failure.
                if (auto* sheet = window->findChild<QMessageBox*>()) {
                    ok = gallery::writePNG(sheet->grab().toImage(), out, "prefs-window-log-out-confirmation") && ok;
                    sheet->reject();
                } else {
                    ok = false;
                }
                break;
            }
        }
    }
    // Lets the events that follow closing run while the factory and the Home that the screens rely
    // on still exist.
    controller->close();
    settle();
    return ok;
}

bool generalScenes(const QDir& out) {
    bool ok = true;
    {
        // Each block has its own Home, so the settings forced in the second cannot leak into the
        // default picture.
        Home home;
        PreferencesScreensFactory factory(home.services());
        ok = screenShot(factory.makeGeneralSettingsScreen(), out, "prefs-general-default") && ok;
    }
    {
        Home home;
        // The stored setting, the mandatory flag, the kill switch and the version status are all
        // in place before the screen is made, so it can read them while it is being built.
        home.storeOrganizationSettings({setting("force_ward_mesh", "true")});
        home.deviceSettings()->setIsAlwaysOnVPNMandatory(true);
        home.killSwitch->on = true;
        home.version = AppVersionCheck::Status::warning;
        PreferencesScreensFactory factory(home.services());
        ok = screenShot(factory.makeGeneralSettingsScreen(), out, "prefs-general-managed-with-version-warning") && ok;
    }
    return ok;
}

bool advancedScenes(const QDir& out) {
    bool ok = true;
    Home home;
    PreferencesScreensFactory factory(home.services());
    ok = screenShot(factory.makeAdvancedSettingsScreen(), out, "prefs-advanced-fresh") && ok;
    // The first page is already deleted by now. These values go through short-lived repositories
    // into the shared database, and a new page from the same factory is then drawn over them.
    home.userSettings()->setTunnelMostNetworkTraffic(true);
    home.userSettings()->setTunnelLocalNetworkTraffic(true);
    ok = screenShot(factory.makeAdvancedSettingsScreen(), out, "prefs-advanced-both-on") && ok;
    return ok;
}

bool biometricsScenes(const QDir& out) {
    bool ok = true;
    struct Case {
        const char* name;
        bool available;
        bool on;
        bool forced;
    };
    // The flags are availability, switched on, and forced by the organization. The third case
    // combines false, true, true: the setting is on and required although the device offers no
    // biometrics.
    const Case cases[] = {
        {"prefs-biometrics-unavailable-off", false, false, false},
        {"prefs-biometrics-unavailable-on", false, true, false},
        {"prefs-biometrics-unavailable-on-forced", false, true, true},
        {"prefs-biometrics-available-off", true, false, false},
        {"prefs-biometrics-available-on-forced", true, true, true},
    };
    for (const auto& entry : cases) {
        std::vector<OrganizationSetting> organization;
        if (entry.forced) organization.push_back(setting("biometrics_enabled", "true"));
        // The flags are copied into the lambdas, so the provider does not depend on the loop's
        // entry. Without the forced flag the organization list stays empty.
        auto provider = std::make_shared<BiometricsDataProvider>(BiometricsDataProvider::Dependencies{
            [available = entry.available] { return available; }, [on = entry.on] { return on; },
            std::make_shared<FixedOrganizationSettings>(organization)});
        auto interactor = std::make_shared<BiometricsViewInteractor>(nullptr, nullptr);
        ok = screenShot(new BiometricsViewController(provider, interactor), out, entry.name) && ok;
    }
    return ok;
}

bool accountScenes(const QDir& out) {
    bool ok = true;
    using Methods = std::optional<std::vector<TwoFactorAuthMethod>>;
    struct Case {
        const char* name;
        Methods stored;
        bool forced;
    };
    // The first case has no stored data, the second has data with both methods off. In the third,
    // TOTP is on and SMS off while the organization demands two-factor authentication.
    const std::vector<Case> cases{
        {"prefs-account-no-two-factor-data", std::nullopt, false},
        {"prefs-account-none-enabled", std::vector<TwoFactorAuthMethod>{{Method::totp, false, std::nullopt}, {Method::sms, false, std::nullopt}}, false},
        {"prefs-account-forced-only-totp", std::vector<TwoFactorAuthMethod>{{Method::totp, true, std::nullopt}, {Method::sms, false, std::nullopt}}, true},
        {"prefs-account-both-enabled-forced", std::vector<TwoFactorAuthMethod>{{Method::totp, true, std::nullopt}, {Method::sms, true, std::nullopt}}, true},
    };
    for (const auto& entry : cases) {
        std::vector<OrganizationSetting> organization;
        if (entry.forced) organization.push_back(setting("force_two_factor_auth", "true"));
        AccountViewController::Dependencies dependencies;
        dependencies.email = [] { return std::optional<std::string>("ada.lovelace@example.org"); };
        dependencies.organizationId = [] { return std::optional<std::string>("example-org"); };
        dependencies.accountDataProvider = std::make_shared<AccountDataProvider>(
            std::make_shared<StoredMethods>(entry.stored), std::make_shared<FixedOrganizationSettings>(organization));
        // The page is created without a parent and handed straight to screenShot, which deletes
        // it, so nothing from one case remains for the next.
        ok = screenShot(new AccountViewController(dependencies, {}), out, entry.name) && ok;
    }
    return ok;
}

bool stackScene(const QDir& out) {
    auto* stack = new SettingsStackView;
    stack->setSpacing(8);
    // One row of nearly each kind, with null handlers because nothing is clicked. For toggles and
    // radios the two flags are on and enabled, in that order: "Button off" passes false, true, so
    // it is off but usable.
    stack->setItems({
        Item::warning("A warning title", {"A body line", "A line with <b>bold</b> text"}),
        Item::notification("A notification message that is long enough to wrap onto a second line inside its box."),
        Item::group("Section title",
                    {GroupItem::title("Row section title"), GroupItem::info("An information row with its icon."),
                     GroupItem::toggle("Switch on", "Its description", ToggleStyle::switchStyle(), true, true, nullptr),
                     GroupItem::separator(),
                     GroupItem::toggle("Switch off, disabled", "Faded to 0.4", ToggleStyle::switchStyle(), false, false, nullptr),
                     GroupItem::separator(),
                     GroupItem::toggle("Button on", "Primary style", ToggleStyle::button("Enable"), true, true, nullptr),
                     GroupItem::toggle("Button off", "Secondary style", ToggleStyle::button("Disable"), false, true, nullptr)}),
        Item::group(std::nullopt, {GroupItem::radio("Radio on", "Its description", true, true, nullptr),
                                   GroupItem::radio("Radio off, disabled", "Faded", false, false, nullptr),
                                   GroupItem::dropdown("A dropdown", {"-", "Office Wi-Fi", "Home"}, "Office Wi-Fi", nullptr)}),
    });
    // The plain page gives the stack its margins: a page 620 wide leaves 580 for the rows. Adding
    // the stack to the layout makes it a child of the page, so it is deleted together with the
    // page.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(stack);
    page->resize(620, 760);
    return screenShot(page, out, "prefs-settings-stack-rows");
}

} // namespace

// Runs the scene groups one after another, whatever the earlier ones returned, so a single failure
// still leaves the other pictures to look at while the result turns false.
bool preferencesScenes(const QDir& out) {
    bool ok = stackScene(out);
    ok = windowScenes(out) && ok;
    ok = generalScenes(out) && ok;
    ok = advancedScenes(out) && ok;
    ok = biometricsScenes(out) && ok;
    ok = accountScenes(out) && ok;
    return ok;
}

} // namespace velmora
