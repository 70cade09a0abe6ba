/*
 * Checks the logic behind the tray icon without opening a window: the image for each app state,
 * the glyph that suits the panel's colour, what a click does, the menu's items and the popover's
 * frame. StatusBarHelper is driven through a state subject and a delegate that counts toggles. The
 * tint, menu and placement tests call static functions with plain values, mostly from tables, so a
 * new rule usually means a new row.
 */
#include "UI/App/Logic/PopoverPlacement.h"
#include "UI/App/Logic/StatusBarHelper.h"
#include "UI/App/Logic/StatusBarMenuModel.h"
#include "UI/App/Logic/StatusItemTint.h"

#include "Core/LocalizedString.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Counts the toggles that reach the delegate, so a test can tell a click that was passed on from
// one whose outcome was merely reported.
class CountingToggle final : public StatusBarHelperDelegate {
public:
    void togglePopover(const std::any&) override { ++toggles; }
    int toggles = 0;
};

TEST(StatusBarHelper, ImageFollowsTheStateAndOnlyConnectedShowsTheConnectedImage) {
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    // Declared before the helper because the callback holds a reference to it: the helper is
    // destroyed first and cannot write to a dead vector.
    std::vector<std::string> images;
    StatusBarHelper helper(state.eraseToAnyPublisher(), [&](const std::string& name) { images.push_back(name); });
    // The subject hands over its current value on subscription, so the icon has an image before
    // any state change.
    ASSERT_EQ(images, std::vector<std::string>{"StatusBarDisconnectedImage"});

    struct Case {
        AppState state;
        const char* image;
    };
    // Four states in a row share the disconnected image, and the last two rows go through
    // connected and back, so a stale image would show.
    const std::vector<Case> cases{
        {AppState::connected(), "StatusBarConnectedImage"},
        {AppState::connecting(), "StatusBarDisconnectedImage"},
        {AppState::disconnecting(), "StatusBarDisconnectedImage"},
        {AppState::inactive(), "StatusBarDisconnectedImage"},
        {AppState::noNetwork(), "StatusBarDisconnectedImage"},
        {AppState::connected(), "StatusBarConnectedImage"},
        {AppState::disconnected(), "StatusBarDisconnectedImage"},
    };
    for (const auto& c : cases) {
        state.send(c.state);
        // Read straight after send, so the helper has to deliver the image within that call, not
        // later from an event loop.
        EXPECT_EQ(images.back(), c.image);
    }
    // One callback for each state, repeated images included: seven sends and the one at
    // construction make eight. Dropping repeats in the helper would break this count.
    EXPECT_EQ(images.size(), cases.size() + 1);
}

TEST(StatusItemTint, TheGlyphThatReadsOnThePanel) {
    using Glyph = StatusItemTint::Glyph;
    struct Case {
        const char* panel;
        Color color;
        Glyph glyph;
    };
    // Light panels take the dark glyph and dark panels the light one. The rows leave the exact
    // threshold open, but grey 0xA0 (160 of 255) must already count as light.
    const std::vector<Case> cases{
        {"Xfce's light panel", Color::rgb255(0xF8, 0xF8, 0xF7), Glyph::dark},
        {"white", Color::white(), Glyph::dark},
        {"Qt's default window", Color::rgb255(0xEF, 0xEF, 0xEF), Glyph::dark},
        {"a mid grey a shade light", Color::rgb255(0xA0, 0xA0, 0xA0), Glyph::dark},
        {"Adwaita dark", Color::rgb255(0x24, 0x24, 0x24), Glyph::light},
        {"black", Color::black(), Glyph::light},
        {"the program's own window", Color::rgb255(0x2B, 0x2F, 0x3A), Glyph::light},
        {"a dark blue panel", Color::rgb255(0x1C, 0x3F, 0x6E), Glyph::light},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusItemTint::glyph(c.color), c.glyph) << c.panel;
}

// The light glyph keeps the state image's own name and the dark one appends "Dark", so an image
// added for a new state needs a file under both names.
TEST(StatusItemTint, TheDarkGlyphIsTheStateImagesDarkVariant) {
    using Glyph = StatusItemTint::Glyph;
    EXPECT_EQ(StatusItemTint::imageName(StatusBarHelper::disconnectedImage, Glyph::light), "StatusBarDisconnectedImage");
    EXPECT_EQ(StatusItemTint::imageName(StatusBarHelper::disconnectedImage, Glyph::dark), "StatusBarDisconnectedImageDark");
    EXPECT_EQ(StatusItemTint::imageName(StatusBarHelper::connectedImage, Glyph::dark), "StatusBarConnectedImageDark");
}

TEST(StatusBarHelper, ClickTable) {
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    // No image callback here, although the first state arrives during construction: the helper has
    // to cope with having none.
    StatusBarHelper helper(state.eraseToAnyPublisher(), nullptr);
    using Click = StatusBarHelper::Click;
    using Outcome = StatusBarHelper::ClickOutcome;

    // Without a delegate a left click reaches nobody.
    EXPECT_EQ(helper.toggleStatusBarButton(Click::left), Outcome::ignored);

    auto toggle = std::make_shared<CountingToggle>();
    helper.setDelegate(toggle);
    // The same left click that was ignored above now toggles, so the outcome depends on the
    // delegate as well as on the button.
    const std::vector<std::pair<Click, Outcome>> cases{
        {Click::left, Outcome::toggledPopover},
        {Click::right, Outcome::openedMenu},
        {Click::middle, Outcome::ignored},
        {Click::doubleClick, Outcome::ignored},
        {Click::left, Outcome::toggledPopover},
    };
    for (const auto& [click, outcome] : cases) {
        EXPECT_EQ(helper.toggleStatusBarButton(click), outcome);
    }
    // Only the two left clicks count. A double click that also toggled would open the popover and
    // close it again.
    EXPECT_EQ(toggle->toggles, 2);
}

TEST(StatusBarMenuModel, ShiftPutsTheExtensionRemovalInQuitsPlaceAndUpdatesFollowTheUpdater) {
    using A = StatusBarMenuItem::Action;
    // Reduces the items to their actions, so one comparison covers both the order and the number
    // of items.
    auto actions = [](const std::vector<StatusBarMenuItem>& items) {
        std::vector<A> out;
        for (const auto& item : items) out.push_back(item.action);
        return out;
    };
    // The first argument is whether Shift is held, the second whether the updater can check now.
    auto plain = StatusBarMenuModel::items(false, true);
    EXPECT_EQ(actions(plain), (std::vector<A>{A::checkForUpdates, A::activityLog, A::quit}));
    EXPECT_EQ(plain[2].title, localizedString("quit"));
    EXPECT_TRUE(plain[0].enabled);

    // Both arguments differ from the plain case: Shift swaps only the last item, and the updater
    // disables only the first.
    auto shifted = StatusBarMenuModel::items(true, false);
    EXPECT_EQ(actions(shifted), (std::vector<A>{A::checkForUpdates, A::activityLog, A::uninstallExtension}));
    EXPECT_EQ(shifted[2].key, "uninstall_system_extension");
    EXPECT_FALSE(shifted[0].enabled);
    EXPECT_TRUE(shifted[1].enabled);
    EXPECT_EQ(shifted[0].title, localizedString("check_for_updates"));

    // An updater that never can check says why in the disabled item; one that merely cannot
    // check now (a check running) or knows no reason keeps the plain text.
    struct Case {
        bool canCheck;
        std::optional<std::string> reason;
        std::string title;
    };
    const std::string plainTitle = localizedString("check_for_updates");
    // The limit of forty counts characters, with the ellipsis as one of them. The bus error keeps
    // 39 characters, up to "Error.", and then the ellipsis. In the last row 38 x and three é make
    // 41, so 38 x and one é stay before the ellipsis; as é takes two bytes in UTF-8, a cut after
    // 39 bytes would split it. An empty reason must not leave empty brackets, and a reason is
    // ignored while checking is possible.
    for (const auto& c : std::vector<Case>{
             {false, "Not installed from a package", plainTitle + " (Not installed from a package)"},
             {false, std::nullopt, plainTitle},
             {false, "", plainTitle},
             {true, "Not installed from a package", plainTitle},
             // Forty characters stand as they are; a longer answer is cut to forty with
             // the ellipsis, at a character's boundary.
             {false, std::string(40, 'x'), plainTitle + " (" + std::string(40, 'x') + ")"},
             {false, "system bus: org.freedesktop.DBus.Error.ServiceUnknown",
              plainTitle + " (system bus: org.freedesktop.DBus.Error.\u2026)"},
             {false, std::string(38, 'x') + "\u00e9\u00e9\u00e9", plainTitle + " (" + std::string(38, 'x') + "\u00e9\u2026)"},
         }) {
        SCOPED_TRACE(c.title);
        auto updates = StatusBarMenuModel::items(false, c.canCheck, c.reason)[0];
        EXPECT_EQ(updates.title, c.title);
        // The key stays the same whatever the title says, so the item can still be found by it.
        EXPECT_EQ(updates.key, "check_for_updates");
        EXPECT_EQ(updates.enabled, c.canCheck);
    }
}


TEST(PopoverPlacement, Table) {
    using P = PopoverPlacement;
    // The popover is 360 by 500 throughout, so on this screen its left edge can reach 1560 at
    // most.
    const P::Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::optional<P::Rect> tray;
        std::optional<P::Point> pointer;
        P::Rect screen;
        P::Rect expected;
    };
    // The frame is centred on its anchor with a gap of 4. An icon at x 1000, 24 wide, has its
    // centre at 1012, so the left edge is 1012 - 180 = 832 and the top 24 + 4 = 28. A pointer at y
    // 1000 would need 1000 + 4 + 500 = 1504, past 1080, so the frame goes above, at 496. At the
    // right edge 1910 - 180 = 1730 is pulled back to 1560. With no anchor, a margin of 8 from the
    // top right applies.
    const std::vector<Case> cases{
        {"under a top-panel icon", P::Rect{1000, 0, 24, 24}, std::nullopt, screen, {1012 - 180, 28, 360, 500}},
        {"above a bottom-panel icon", P::Rect{1000, 1050, 24, 30}, std::nullopt, screen, {1012 - 180, 1050 - 4 - 500, 360, 500}},
        {"icon at the right edge is clamped", P::Rect{1900, 0, 20, 20}, std::nullopt, screen, {1920 - 360, 24, 360, 500}},
        {"empty icon geometry falls back to the pointer", P::Rect{0, 0, 0, 0}, P::Point{400, 10}, screen, {220, 14, 360, 500}},
        {"a click on the icon keeps the icon", P::Rect{1000, 0, 24, 24}, P::Point{1010, 12}, screen, {1012 - 180, 28, 360, 500}},
        {"a click just beside the icon keeps the icon", P::Rect{1000, 0, 24, 24}, P::Point{1030, 12}, screen, {1012 - 180, 28, 360, 500}},
        {"an icon not yet placed (the corner) gives way to the click", P::Rect{0, 0, 22, 22}, P::Point{1500, 12}, screen, {1320, 16, 360, 500}},
        {"pointer low on the screen opens upwards", std::nullopt, P::Point{400, 1000}, screen, {220, 1000 - 4 - 500, 360, 500}},
        {"pointer at the left edge is clamped", std::nullopt, P::Point{5, 5}, screen, {0, 9, 360, 500}},
        {"nothing known: top right", std::nullopt, std::nullopt, screen, {1920 - 8 - 360, 8, 360, 500}},
        {"second screen offset", std::nullopt, std::nullopt, P::Rect{1920, 100, 1280, 800}, {1920 + 1280 - 8 - 360, 108, 360, 500}},
        {"screen smaller than the popover keeps the top left", std::nullopt, P::Point{100, 100}, P::Rect{0, 0, 300, 400}, {0, 0, 360, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is compared too: on a screen smaller than the popover the frame is not shrunk,
        // only moved to the screen's origin.
        EXPECT_EQ(P::frame(360, 500, c.tray, c.pointer, c.screen), c.expected);
    }
}

} // namespace
} // namespace velmora
