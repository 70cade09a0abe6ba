#include "API/tests/APITestSupport.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"
#include "UI/Screens/Preferences/AutoConnectViewController.h"
#include "UI/Screens/Preferences/SmartAccessViewController.h"

#include "API/B2BEndpoint.h"
#include "Core/LocalizedString.h"
#include "Common/Views/TextInput/TextField.h"
#include "UI/Testing/UiTesting.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <QDir>

namespace velmora {
namespace {

using testsupport::ScriptedResponse;
using uitesting::pump;
using uitesting::pumpUntil;

class NoClipboard : public Clipboard {
public:
    void setText(const std::string& text) override { copied = text; }
    std::string copied;
};

class SmartAccessWidgetTest : public testing::MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        service.service.setFallback([this](const testsupport::RecordedRequest&) {
            std::lock_guard lock(mutex);
            return answer;
        });
    }
    // Editors closed during the test are deleted before the loopback service stops, so no
    // request client outlives it.
    void TearDown() override {
        for (auto* widget : QApplication::topLevelWidgets()) widget->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pump();
        MainScreenTest::TearDown();
    }
    std::unique_ptr<SmartAccessViewController> makeTab() {
        auto model = SmartAccessViewModel::make(settings, clipboard, opener);
        auto repository = settings;
        auto editor = std::make_unique<SmartAccessInputWindowController>(
            service.api, [repository] { return repository; }, [] {});
        auto tab = std::make_unique<SmartAccessViewController>(model, std::move(editor));
        tab->resize(560, 300);
        tab->show();
        pump();
        return tab;
    }
    void setAnswer(ScriptedResponse response) {
        std::lock_guard lock(mutex);
        answer = std::move(response);
    }
    void typeInto(SmartAccessInputViewController* editor, const QString& text) {
        auto* field = editor->inputField()->textField();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        pump();
    }

    apitest::LoopbackAPI service;
    std::mutex mutex;
    ScriptedResponse answer = ScriptedResponse::json(404, "{}");
    std::shared_ptr<NoClipboard> clipboard = std::make_shared<NoClipboard>();
};

TEST_F(SmartAccessWidgetTest, SetChangeAndRemoveThroughTheEditor) {
    auto tab = makeTab();
    EXPECT_TRUE(tab->setNameButton()->isVisible());
    EXPECT_FALSE(tab->copyButton()->isVisible());
    EXPECT_FALSE(tab->changeNameButton()->isVisible());

    setAnswer(ScriptedResponse::json(200, R"({"smart_access_name":"mymac01","smart_access_fqdn":"mymac01.org.example"})"));
    tab->setNameButton()->click();
    auto* controller = tab->smartAccessInputWindowController();
    ASSERT_TRUE(controller->isOpen());
    EXPECT_EQ(controller->window()->windowModality(), Qt::ApplicationModal);
    auto* editor = controller->editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->size(), QSize(500, 248));
    EXPECT_FALSE(editor->actionButton()->isEnabled());
    typeInto(editor, "My-Mac 01");
    EXPECT_EQ(editor->inputField()->textField()->text(), "mymac01");
    EXPECT_TRUE(editor->actionButton()->isEnabled());
    QTest::keyClick(editor->inputField()->textField(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isOpen(); }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return tab->copyButton()->isVisible(); }));
    EXPECT_EQ(tab->deviceNameLabel()->text(), "mymac01.org.example");
    EXPECT_FALSE(tab->setNameButton()->isVisible());
    tab->copyButton()->click();
    EXPECT_EQ(clipboard->copied, "mymac01.org.example");

    // Clearing the name removes it on the service and here.
    setAnswer(ScriptedResponse::json(204, ""));
    tab->changeNameButton()->click();
    ASSERT_TRUE(controller->isOpen());
    editor = controller->editor();
    EXPECT_EQ(editor->inputField()->textField()->text(), "mymac01");
    typeInto(editor, "");
    ASSERT_TRUE(editor->actionButton()->isEnabled());
    editor->actionButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return tab->setNameButton()->isVisible(); }, 10000));
    EXPECT_FALSE(tab->copyButton()->isVisible());
    EXPECT_FALSE(settings->smartAccessDeviceName());
    auto requests = service.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].path, "/v1/devices/" + B2BEndpoint::deviceIdentifier() + "/smartaccess");
}

TEST_F(SmartAccessWidgetTest, RefusalKeepsTheEditorAndTooLongBlocksTheAction) {
    settings->setSmartAccessDeviceName(SmartAccessDeviceName("laptop", "laptop.org"));
    auto tab = makeTab();
    tab->changeNameButton()->click();
    auto* controller = tab->smartAccessInputWindowController();
    auto* editor = controller->editor();
    ASSERT_TRUE(editor);

    typeInto(editor, QString(33, 'a'));
    EXPECT_FALSE(editor->actionButton()->isEnabled());
    EXPECT_TRUE(editor->inputField()->tooltip()->isVisible());
    QTest::keyClick(editor->inputField()->textField(), Qt::Key_Return);
    pump(50);
    EXPECT_TRUE(service.service.requests().empty()) << "Return does nothing either";

    setAnswer(ScriptedResponse::json(400, R"({"code":301028,"message":"Name <i>taken</i>"})"));
    typeInto(editor, "desk");
    editor->actionButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return editor->failureAlert() != nullptr; }, 10000));
    EXPECT_EQ(editor->failureAlert()->informativeText().toStdString(), localizedAPIErrorMessage(301028));
    EXPECT_EQ(editor->failureAlert()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(controller->isOpen());
    EXPECT_EQ(editor->inputField()->textField()->text(), "desk");
    editor->failureAlert()->close();
    controller->window()->close();
    pump();
    EXPECT_EQ(settings->smartAccessDeviceName(), SmartAccessDeviceName("laptop", "laptop.org"));
}

class FixedSSID : public SSIDProviderProtocol {
public:
    std::optional<std::string> currentSSID() const override { return "Cafe <b>Wi-Fi</b>"; }
};

class AutoConnectWidgetTest : public testing::MainScreenTest {};

TEST_F(AutoConnectWidgetTest, ControlsReachTheSettings) {
    store(testing::catalogue({testing::gateway(20, "hq", "Headquarters", {"ferrowave"})},
                             {testing::gateway(10, "de", "Germany", {"ferrowave"})}));
    settings->setAutoConnectOnAppLaunchBundleId(10);
    settings->setAutoConnectTrustedSSIDs({"Home"});
    std::vector<std::string> evaluated;
    AutoConnectViewModel::Dependencies d;
    d.ssidProvider = std::make_shared<FixedSSID>();
    d.evaluateTrustedWiFi = [&](const std::string& name) { evaluated.push_back(name); };
    d.userSettingsRepository = settings;
    d.autoConnectDataProvider = std::make_shared<AutoConnectDataProvider>(organizationProvider, pinnedProvider, sharedProvider);
    d.serverBundles = servers;
    AutoConnectViewController screen(AutoConnectViewModel::make(std::move(d)));
    screen.resize(560, 480);
    screen.show();
    pump();

    // The caption stays on one line beside the network's name.
    EXPECT_LT(screen.currentNetworkLabel()->height(), 2 * screen.currentNetworkLabel()->fontMetrics().lineSpacing());
    QDir().mkpath(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR));
    EXPECT_TRUE(screen.grab().save(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR "/preferences-auto-connect.png")));
    EXPECT_EQ(screen.currentNetwork()->text(), "Cafe <b>Wi-Fi</b>");
    EXPECT_EQ(screen.currentNetwork()->textFormat(), Qt::PlainText);
    EXPECT_EQ(screen.connectToView()->dropdownButton()->currentText(), "Germany");
    EXPECT_TRUE(screen.infoStackView()->isHidden());
    EXPECT_FALSE(screen.segmentedControl()->isEnabled());

    screen.connectOnUntrustedWiFi()->click();
    EXPECT_TRUE(settings->autoConnectOnUntrustedWifiEnabled());
    screen.trustNetworkButton()->click();
    EXPECT_EQ(settings->autoConnectTrustedSSIDs(), (std::vector<std::string>{"Home", "Cafe <b>Wi-Fi</b>"}));
    EXPECT_EQ(screen.tableView()->count(), 2);
    EXPECT_EQ(screen.trustNetworkButton()->text().toStdString(), localizedString("remove"));
    screen.tableView()->setCurrentRow(0);
    EXPECT_TRUE(screen.segmentedControl()->isEnabled());
    screen.segmentedControl()->click();
    EXPECT_EQ(settings->autoConnectTrustedSSIDs(), (std::vector<std::string>{"Cafe <b>Wi-Fi</b>"}));
    EXPECT_FALSE(screen.segmentedControl()->isEnabled());
    auto* combo = screen.connectToView()->dropdownButton();
    combo->setCurrentIndex(0);
    emit combo->activated(0);  // "-"
    EXPECT_FALSE(settings->autoConnectOnAppLaunchBundleId());
    EXPECT_EQ(evaluated.size(), 4u);
}

} // namespace
} // namespace velmora
