#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"
#include "UI/Screens/Preferences/SettingsRadioItemView.h"
#include "UI/Screens/Preferences/VPNProtocolViewController.h"

#include "Core/LocalizedString.h"
#include "UI/Testing/UiTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using uitesting::pump;

class StatusConnection : public ConnectionHelperProtocol {
public:
    VPNStatus connectionStatus() const override { return status; }
    void connect(const clientapi::ServerBundle&, bool) override {}
    VPNStatus status = VPNStatus::disconnected();
};

class VPNProtocolWidgetTest : public testing::MainScreenTest {
protected:
    std::vector<SettingsRadioItemView*> radios(QWidget& screen) {
        std::vector<SettingsRadioItemView*> rows;
        // The row classes carry no meta-object of their own: find them by their C++ type.
        for (auto* child : screen.findChildren<QWidget*>()) {
            auto* row = dynamic_cast<SettingsRadioItemView*>(child);
            if (row && row->isVisible()) rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end(), [](SettingsRadioItemView* a, SettingsRadioItemView* b) {
            return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
        });
        return rows;
    }
    std::string marks(QWidget& screen) {
        std::string m;
        for (auto* row : radios(screen)) m += row->radioButton()->isChecked() ? "x" : ".";
        return m;
    }
};

TEST_F(VPNProtocolWidgetTest, ConfirmationSheetCancelSpringsBack) {
    settings->setPreferredProtocol(clientapi::ServerProtocol::udp);
    auto connection = std::make_shared<StatusConnection>();
    connection->status = VPNStatus::connected(20, "10.0.0.1", "gw", clientapi::ServerProtocol::udp, std::nullopt, std::nullopt);
    auto interactor = std::make_shared<VPNProtocolViewInteractor>(settings, connection);
    auto model = std::make_shared<VPNProtocolScreenModel>(std::make_shared<VPNProtocolDataProvider>(settings), interactor, nullptr);
    VPNProtocolViewController screen(model);
    screen.resize(560, 520);
    screen.show();
    pump(20);
    ASSERT_EQ(radios(screen).size(), 5u);
    EXPECT_EQ(marks(screen), "...x.");

    radios(screen)[4]->radioButton()->click();  // OpenVPN TCP
    pump(20);
    QMessageBox* sheet = screen.lastSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text().toStdString(), localizedString("vpn_protocol_change_title"));
    EXPECT_EQ(marks(screen), "....x") << "one choice while the member is asked";
    auto buttons = sheet->buttons();
    ASSERT_EQ(buttons.size(), 2);
    QAbstractButton* cancel = nullptr;
    for (auto* b : buttons) {
        if (b->text().toStdString() == localizedString("cancel")) cancel = b;
    }
    ASSERT_TRUE(cancel);
    cancel->click();
    pump(20);
    EXPECT_EQ(settings->preferredProtocol(), clientapi::ServerProtocol::udp);
    EXPECT_EQ(marks(screen), "...x.");

    connection->status = VPNStatus::disconnected();
    radios(screen)[1]->radioButton()->click();  // Ferrowave, at once
    pump(20);
    EXPECT_EQ(settings->preferredProtocol(), clientapi::ServerProtocol::ferrowave);
    EXPECT_EQ(marks(screen), ".x...");
}

} // namespace
} // namespace velmora
