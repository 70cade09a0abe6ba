#include "Common/Views/Buttons/SwitchControl.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Preferences/GeneralSettingsViewController.h"
#include "UI/Screens/Preferences/Logic/tests/PreferencesTestSupport.h"
#include "UI/Screens/Preferences/PreferencesScreensFactory.h"
#include "UI/Screens/Preferences/SettingsToggleItemView.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/DialogViewController.h"
#include "UI/Screens/Preferences/SettingsScreenView.h"
#include "UI/Testing/UiTesting.h"

#include <QApplication>
#include <QDir>

#include <QMessageBox>
#include <QTest>

namespace velmora::testing {
namespace {

// The General tab built by the factory over real repositories, in a shown window.
class GeneralScreenTest : public PreferencesTest {
protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        PreferencesServices services;
        services.makeUserSettingsRepository = [this] { return settings; };
        services.makeOrganizationSettingsRepository = [this] { return organizationSettings; };
        services.makeThreatBlockDNSServersRepository = [] { return nullptr; };
        services.makeDeviceSettingsRepository = [this] { return deviceSettings; };
        services.makeAppSettings = [this] { return appSettings; };
        services.killSwitchCondition = killSwitch;
        services.killSwitchConfiguration = killSwitch;
        services.vpnStatus = [this] { return status; };
        factory = std::make_unique<PreferencesScreensFactory>(services);
        screen.reset(dynamic_cast<GeneralSettingsViewController*>(factory->makeGeneralSettingsScreen()));
        ASSERT_NE(screen, nullptr);
        screen->resize(620, 480);
        screen->show();
        uitesting::pump();
    }
    void TearDown() override { screen.reset(); }

    SettingsToggleItemView* row(const std::string& titleKey) {
        for (QWidget* child : screen->findChildren<QWidget*>()) {
            auto* view = dynamic_cast<SettingsToggleItemView*>(child);
            if (view && view->isVisible() && view->titleLabel()->stringValue() == localizedString(titleKey)) return view;
        }
        return nullptr;
    }

    platform::VirtualClock::Scope clock;
    VPNStatus status = VPNStatus::disconnected();
    std::unique_ptr<PreferencesScreensFactory> factory;
    std::unique_ptr<GeneralSettingsViewController> screen;
};

// The question before always-on VPN is turned on, in its own window: the window is named
// as the program's other windows are, and it is as tall as what it shows.
TEST(AlwaysOnDialogTest, TitledWindowAsTallAsItsContent) {
    SettingsScreenView view;
    view.show();
    uitesting::pump();
    view.presentAlwaysOnDialog(nullptr, nullptr, nullptr);
    uitesting::pump(100);
    BasicWindow* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* basic = dynamic_cast<BasicWindow*>(top); basic && basic->isVisible()) window = basic;
    }
    ASSERT_NE(window, nullptr);
    QDir().mkpath(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR "/always-on-dialog.png")));
    EXPECT_EQ(window->windowTitle().toStdString(), "Velmora");
    auto* dialog = window->findChild<DialogViewController*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(window->height(), dialog->height());
    window->close();
    uitesting::pump();
}

TEST_F(GeneralScreenTest, CancelledThreatBlockSpringsBackAndOkStoresIt) {
    status = connected(clientapi::ServerProtocol::ferrowave);
    for (bool ok : {false, true}) {
        auto* threat = row("threatblock_title");
        ASSERT_NE(threat, nullptr);
        QTest::mouseClick(threat->button(), Qt::LeftButton);
        EXPECT_TRUE(threat->control()->isOn());
        uitesting::advance(clock, 0.3);
        auto* sheet = screen->lastSheet();
        ASSERT_NE(sheet, nullptr) << "asked while connected";
        EXPECT_EQ(sheet->text().toStdString(), localizedString("threatblock_toggle_popup_title"));
        sheet->buttons().at(ok ? 0 : 1)->click();
        uitesting::pump();
        EXPECT_EQ(settings->enableThreatBlock(), ok);
        auto* rebuilt = row("threatblock_title");
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_EQ(rebuilt->control()->isOn(), ok) << "the switch shows the stored state";
    }
}

TEST_F(GeneralScreenTest, OrganizationSettingsChangeRebuildsOneSecondLater) {
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "true")});
    platform::NotificationCenter::defaultCenter().post("organizationSettingsDidChangeNotificationKey");
    uitesting::advance(clock, 0.9);
    EXPECT_TRUE(row("threatblock_title")->button()->isEnabled());
    uitesting::advance(clock, 0.1);
    EXPECT_FALSE(row("threatblock_title")->button()->isEnabled());
    EXPECT_TRUE(row("threatblock_title")->control()->isOn());
}

} // namespace
} // namespace velmora::testing
