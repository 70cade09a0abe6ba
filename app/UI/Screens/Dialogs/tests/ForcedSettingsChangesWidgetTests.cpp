#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangelogItemView.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangelogListItemView.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangesViewController.h"
#include "UI/Screens/Dialogs/ForcedSettingsSectionItemView.h"

#include "Core/LocalizedString.h"
#include "UI/Testing/UiTesting.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using uitesting::pump;

class RecordingDelegate : public ForcedSettingsChangesActionsHandlerDelegate {
public:
    void openPreferences() override { ++opened; }
    int opened = 0;
};

template <typename View>
std::vector<View*> rowsOf(ForcedSettingsChangesViewController* screen) {
    std::vector<View*> found;
    for (int i = 0; i < screen->stackView()->count(); ++i) {
        if (auto* view = dynamic_cast<View*>(screen->stackView()->itemAt(i)->widget())) found.push_back(view);
    }
    return found;
}

TEST(ForcedSettingsChangesWindow, ShowsBothSidesAndActs) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto* window = new BasicWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BasicWindow> guard(window);
    auto* screen = makeForcedSettingsChangesViewController(
        {{ForcedOrganizationSetting::biometrics, ForcedOrganizationSetting::alwaysOnVPN}, {ForcedOrganizationSetting::threatBlock}},
        std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate>(delegate));
    window->setContentView(screen);
    window->show();
    pump();

    EXPECT_EQ(screen->width(), 500);
    auto sections = rowsOf<ForcedSettingsSectionItemView>(screen);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]->titleLabel()->attributedStringValue()->string(), localizedString("centralized_settings_changes_enabled_title"));
    auto lists = rowsOf<ForcedSettingsChangelogItemView>(screen);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]->stackView()->count(), 2);
    EXPECT_EQ(lists[1]->stackView()->count(), 1);
    auto* first = dynamic_cast<ForcedSettingsChangelogListItemView*>(lists[0]->stackView()->itemAt(0)->widget());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleLabel()->attributedStringValue()->string(), localizedString("centralized_settings_changes_biometrics_title"));
    EXPECT_FALSE(first->imageView()->pixmap().isNull());
    // The marked words are drawn, not shown as markup.
    EXPECT_EQ(first->messageLabel()->attributedStringValue()->string().find("<b>"), std::string::npos);
    EXPECT_EQ(screen->closeButton()->height(), 28);
    EXPECT_EQ(screen->closeButton()->width(), screen->settingsButton()->width());
    EXPECT_TRUE(uitesting::near(uitesting::render(*screen).pixelColor(3, 3), QColor(36, 42, 51)));

    screen->closeButton()->click();
    ASSERT_TRUE(uitesting::pumpUntil([&] { return !guard; }));
    EXPECT_EQ(delegate->opened, 0) << "close only closes";

    auto* second = new BasicWindow;
    second->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BasicWindow> secondGuard(second);
    auto* other = makeForcedSettingsChangesViewController({{ForcedOrganizationSetting::alwaysOnVPN}, {}},
                                                          std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate>(delegate));
    second->setContentView(other);
    second->show();
    pump();
    EXPECT_EQ(rowsOf<ForcedSettingsSectionItemView>(other).size(), 1u);
    other->settingsButton()->click();
    ASSERT_TRUE(uitesting::pumpUntil([&] { return !secondGuard; }));
    EXPECT_EQ(delegate->opened, 1);
}

} // namespace
} // namespace velmora
