#include "Common/Views/Buttons/SwitchControl.h"
#include "Common/Views/Buttons/ToggleButton.h"
#include "UI/Screens/Preferences/SettingsBoxView.h"
#include "UI/Screens/Preferences/SettingsDropdownItemView.h"
#include "UI/Screens/Preferences/SettingsNotificationView.h"
#include "UI/Screens/Preferences/SettingsRadioItemView.h"
#include "UI/Screens/Preferences/SettingsSectionTitleView.h"
#include "UI/Screens/Preferences/SettingsStackView.h"
#include "UI/Screens/Preferences/SettingsToggleItemView.h"
#include "UI/Screens/Preferences/SettingsWarningView.h"
#include "UI/Testing/UiTesting.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using settings::GroupItem;
using settings::Item;
using settings::ToggleStyle;

double alphaOf(QWidget* view) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Our views carry no Qt meta-object of their own, so they are told apart by dynamic_cast.
template <typename View>
std::vector<View*> rowViews(QWidget& parent) {
    std::vector<View*> views;
    for (QWidget* child : parent.findChildren<QWidget*>()) {
        if (auto* view = dynamic_cast<View*>(child)) views.push_back(view);
    }
    return views;
}

template <typename View>
View* findRowView(SettingsStackView& stack) {
    auto found = rowViews<View>(stack);
    return found.empty() ? nullptr : found.front();
}

void deleteDeferred() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Reports {
    std::vector<bool> values;
    std::function<void(bool)> action() {
        return [this](bool on) { values.push_back(on); };
    }
};

class SettingsRowsTest : public ::testing::Test {
protected:
    platform::VirtualClock::Scope clock;
};

TEST_F(SettingsRowsTest, ToggleReportsOnceThreeTenthsLaterWhetherTheSwitchOrTheRowIsClicked) {
    for (bool clickRow : {false, true}) {
        Reports reports;
        SettingsToggleItemView row("Title", "Description", ToggleStyle::switchStyle(), false, true, reports.action());
        row.resize(400, 60);
        row.show();
        if (clickRow) {
            QTest::mouseClick(&row, Qt::LeftButton, {}, row.titleLabel()->geometry().center());
        } else {
            QTest::mouseClick(row.button(), Qt::LeftButton);
        }
        EXPECT_TRUE(row.control()->isOn());
        uitesting::advance(clock, 0.29);
        EXPECT_TRUE(reports.values.empty()) << clickRow;
        uitesting::advance(clock, 0.02);
        EXPECT_EQ(reports.values, std::vector<bool>{true}) << clickRow;
        uitesting::advance(clock, 1.0);
        EXPECT_EQ(reports.values.size(), 1u) << clickRow;
    }
}

TEST_F(SettingsRowsTest, PressDragOutAndReleaseChangesNothing) {
    Reports reports;
    SettingsToggleItemView row("Title", std::nullopt, ToggleStyle::switchStyle(), true, true, reports.action());
    row.resize(400, 60);
    row.show();
    QPoint inside = row.titleLabel()->geometry().center();
    QTest::mousePress(&row, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(row.button()->isDown());
    QMouseEvent move(QEvent::MouseMove, QPointF(inside.x(), -20), row.mapToGlobal(QPointF(inside.x(), -20)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&row, &move);
    EXPECT_FALSE(row.button()->isDown());
    QTest::mouseRelease(&row, Qt::LeftButton, {}, inside);
    uitesting::advance(clock, 1.0);
    EXPECT_TRUE(row.control()->isOn());
    EXPECT_TRUE(reports.values.empty());
}

TEST_F(SettingsRowsTest, DisabledRowsAreFadedAndIgnoreClicks) {
    Reports reports;
    SettingsToggleItemView toggle("Title", "Description", ToggleStyle::switchStyle(), false, false, reports.action());
    int radioActions = 0;
    SettingsRadioItemView radio("Radio", "Description", false, false, [&] { ++radioActions; });
    for (QWidget* row : {static_cast<QWidget*>(&toggle), static_cast<QWidget*>(&radio)}) {
        row->resize(400, 60);
        row->show();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 20));
    }
    QTest::mouseClick(toggle.button(), Qt::LeftButton);
    uitesting::advance(clock, 1.0);
    EXPECT_DOUBLE_EQ(alphaOf(toggle.titleLabel()), 0.4);
    EXPECT_DOUBLE_EQ(alphaOf(toggle.subtitleLabel()), 0.4);
    EXPECT_DOUBLE_EQ(alphaOf(radio.titleLabel()), 0.4);
    EXPECT_DOUBLE_EQ(alphaOf(radio.subtitleLabel()), 0.4);
    EXPECT_FALSE(toggle.control()->isOn());
    EXPECT_FALSE(radio.radioButton()->isChecked());
    EXPECT_TRUE(reports.values.empty());
    EXPECT_EQ(radioActions, 0);

    toggle.setEnabled(true);
    EXPECT_DOUBLE_EQ(alphaOf(toggle.titleLabel()), 1.0);
}

TEST_F(SettingsRowsTest, RadioRowClickedWhileOnTurnsOffAndStillActs) {
    int actions = 0;
    SettingsRadioItemView row("Radio", "Description", true, true, [&] { ++actions; });
    row.resize(400, 60);
    row.show();
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.subtitleLabel()->geometry().center());
    EXPECT_EQ(actions, 1); // at once, not after a delay
    EXPECT_FALSE(row.radioButton()->isChecked());
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.subtitleLabel()->geometry().center());
    EXPECT_EQ(actions, 2);
    EXPECT_TRUE(row.radioButton()->isChecked());
}

// A click as the window system delivers it: to the row's window at the point, where Qt
// gives it to the widget under the pointer (a row's text is a label of its own).
void clickThroughTheWindow(QWidget& row, QPoint point) {
    QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, row.mapTo(row.window(), point));
}

TEST_F(SettingsRowsTest, ClicksOnARowsTitleOrDescriptionReachTheRow) {
    for (bool onTitle : {true, false}) {
        int actions = 0;
        SettingsRadioItemView radio("Radio", "Description", false, true, [&] { ++actions; });
        radio.resize(400, 60);
        radio.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&radio));
        clickThroughTheWindow(radio, (onTitle ? radio.titleLabel() : radio.subtitleLabel())->geometry().center());
        EXPECT_EQ(actions, 1) << "radio row, on the title: " << onTitle;
        EXPECT_TRUE(radio.radioButton()->isChecked()) << "radio row, on the title: " << onTitle;

        Reports reports;
        SettingsToggleItemView toggle("Title", "Description", ToggleStyle::switchStyle(), false, true, reports.action());
        toggle.resize(400, 60);
        toggle.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&toggle));
        clickThroughTheWindow(toggle, (onTitle ? toggle.titleLabel() : toggle.subtitleLabel())->geometry().center());
        uitesting::advance(clock, 1.0);
        EXPECT_EQ(reports.values, std::vector<bool>{true}) << "toggle row, on the title: " << onTitle;
    }
}

TEST_F(SettingsRowsTest, ToggleRowThatGoesAwayBeforeItsReportStaysSilent) {
    Reports reports;
    auto* row = new SettingsToggleItemView("T", std::nullopt, ToggleStyle::switchStyle(), false, true, reports.action());
    row->show();
    QTest::mouseClick(row->button(), Qt::LeftButton);
    delete row;
    uitesting::advance(clock, 1.0);
    EXPECT_TRUE(reports.values.empty());
}

TEST_F(SettingsRowsTest, ToggleStyleChoosesTheControl) {
    SettingsToggleItemView buttonRow(std::nullopt, std::nullopt, ToggleStyle::button("Enable"), false, true, nullptr);
    auto* toggle = dynamic_cast<ToggleButton*>(buttonRow.button());
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->style(), ToggleButton::Style::secondary); // off shows the secondary style
    EXPECT_EQ(buttonRow.titleLabel()->stringValue(), ""); // present, empty
    SettingsToggleItemView switchRow("T", std::nullopt, ToggleStyle::switchStyle(), true, true, nullptr);
    ASSERT_NE(dynamic_cast<SwitchControl*>(switchRow.button()), nullptr);
    EXPECT_TRUE(switchRow.control()->isOn());
}

TEST_F(SettingsRowsTest, ToggleButtonReportsItsStateWithoutFlippingWhenPressed) {
    Reports reports;
    SettingsToggleItemView row("T", std::nullopt, ToggleStyle::button("Enable"), true, true, reports.action());
    row.show();
    QTest::mouseClick(row.button(), Qt::LeftButton);
    uitesting::advance(clock, 0.3);
    EXPECT_EQ(reports.values, std::vector<bool>{true});
}

TEST_F(SettingsRowsTest, DropdownReportsTheChosenIndex) {
    std::vector<int> chosen;
    SettingsDropdownItemView row("Network", {"-", "Office", "Home"}, "Office", [&](int index) { chosen.push_back(index); });
    EXPECT_EQ(row.button()->currentIndex(), 1);
    row.button()->setCurrentIndex(2);
    row.itemSelected();
    EXPECT_EQ(chosen, std::vector<int>{2});
}

TEST_F(SettingsRowsTest, WarningWithoutBodyShowsOnlyItsTitle) {
    SettingsWarningView warning;
    warning.configure("Title", {"one", "<b>two</b>"});
    EXPECT_EQ(warning.textLabels().size(), 3u);
    warning.configure("Title", {});
    deleteDeferred();
    ASSERT_EQ(warning.textLabels().size(), 1u);
    EXPECT_EQ(warning.textLabels()[0]->stringValue(), "Title");
}

TEST(SettingsStackViewTest, BuildsOneViewPerItemWithTheSpacingsBetween) {
    SettingsStackView stack;
    stack.setItems({});
    EXPECT_TRUE(stack.arrangedSubviews().empty());

    stack.setItems({Item::notification("Notice"), Item::group(std::nullopt, {}), Item::group("Titled", {GroupItem::separator()})});
    const auto& views = stack.arrangedSubviews();
    ASSERT_EQ(views.size(), 4u); // notice, box, section title, box
    EXPECT_NE(dynamic_cast<SettingsNotificationView*>(views[0]), nullptr);
    auto* emptyBox = dynamic_cast<SettingsBoxView*>(views[1]);
    ASSERT_NE(emptyBox, nullptr);
    EXPECT_EQ(emptyBox->contentLayout()->contentsMargins(), QMargins(10, 10, 10, 10));
    auto* title = dynamic_cast<SettingsSectionTitleView*>(views[2]);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->inset(), 10.0);
    EXPECT_NE(dynamic_cast<SettingsBoxView*>(views[3]), nullptr);
    EXPECT_EQ(stack.spacingAfter(views[0]), 20.0);
    EXPECT_EQ(stack.spacingAfter(views[1]), 16.0);
    stack.setSpacing(8);
    EXPECT_EQ(stack.spacingAfter(views[0]), 20.0);
    EXPECT_EQ(stack.spacingAfter(views[1]), 8.0);
}

TEST(SettingsStackViewTest, SettingEqualItemsAgainBuildsFreshViews) {
    SettingsStackView stack;
    auto items = [] {
        return std::vector<Item>{Item::group(std::nullopt, {GroupItem::toggle("T", std::nullopt, ToggleStyle::switchStyle(), true, true, nullptr)})};
    };
    stack.setItems(items());
    QPointer<QWidget> first = stack.arrangedSubviews().at(0);
    stack.setItems(items());
    ASSERT_EQ(stack.arrangedSubviews().size(), 1u);
    EXPECT_NE(stack.arrangedSubviews().at(0), first.data());
    deleteDeferred();
    EXPECT_TRUE(first.isNull()); // the old view was thrown away
    EXPECT_EQ(rowViews<SettingsToggleItemView>(stack).size(), 1u);
    ASSERT_TRUE(stack.items().has_value());
    EXPECT_EQ(stack.items()->size(), 1u);
}

TEST(SettingsStackViewTest, GroupRowsAreBuiltInOrderWithTheirClosures) {
    SettingsStackView stack;
    int radioActions = 0;
    stack.setItems({Item::group(std::nullopt, {GroupItem::title("Head"), GroupItem::info("Info"),
                                               GroupItem::radio("R", std::nullopt, false, true, [&] { ++radioActions; }),
                                               GroupItem::dropdown("D", {"a"}, "a", nullptr)})});
    auto* radio = findRowView<SettingsRadioItemView>(stack);
    ASSERT_NE(radio, nullptr);
    radio->onButtonPressed();
    EXPECT_EQ(radioActions, 1);
    EXPECT_NE(findRowView<SettingsDropdownItemView>(stack), nullptr);
    EXPECT_NE(findRowView<SettingsSectionTitleView>(stack), nullptr);
}

} // namespace
} // namespace velmora
