/*
 * Tests the settings item model and the row behaviour without creating a view. The first two tests
 * build lists of items and check how describe() renders them as text and how findRow() looks up a
 * row by title. The others drive the click tracking, the small value rules and the delayed toggle
 * report. The report runs on a virtual clock, so time moves only through advance(), and the main
 * queue has to be drained before a result is checked.
 */
#include "UI/Screens/Preferences/Logic/SettingsItems.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora::settings {
namespace {

using namespace std::chrono_literals;

TEST(SettingsItemsTest, DescribesEveryCase) {
    std::vector<Item> items{
        Item::notification("notice"),
        Item::warning("Careful", {"one", "<b>two</b>"}),
        Item::group(std::nullopt, {}),
        Item::group("Section",
                    {GroupItem::title("Title"), GroupItem::info("Info"),
                     GroupItem::toggle("T", std::nullopt, ToggleStyle::switchStyle(), true, false, [](bool) {}),
                     GroupItem::toggle(std::nullopt, "D", ToggleStyle::button("Enable"), false, true, nullptr),
                     GroupItem::radio("R", "d", true, true, [] {}), GroupItem::separator(),
                     GroupItem::dropdown("Pick", {"a", "b"}, "b", [](int) {})}),
    };
    // A dash stands for an absent title or description, and a final star marks a row that has a
    // handler. The first toggle, built with (true, false) and a lambda, reads "on disabled *"; the
    // second, with (false, true) and nullptr, reads "off enabled". Markup in a warning comes
    // through unchanged.
    EXPECT_EQ(describe(items),
              (std::vector<std::string>{
                  "notification \"notice\"",
                  "warning \"Careful\" [one|<b>two</b>]",
                  "group - {}",
                  "group \"Section\" {title \"Title\"; info \"Info\"; toggle \"T\" - switch on disabled *; "
                  "toggle - \"D\" button \"Enable\" off enabled; radio \"R\" \"d\" on enabled *; separator; "
                  "dropdown \"Pick\" [a|b] \"b\" *}",
              }));
}

TEST(SettingsItemsTest, FindsRowsByTitle) {
    std::vector<Item> items{Item::notification("Toggle"),
                            Item::group(std::nullopt, {GroupItem::title("Toggle"), GroupItem::radio("Radio", {}, false, true, nullptr)}),
                            Item::group(std::nullopt, {GroupItem::toggle("Toggle", {}, ToggleStyle::switchStyle(), true, true, nullptr),
                                                       GroupItem::dropdown("List", {}, "", nullptr)})};
    // Fatal because the next line dereferences the result, and a title without a row gives
    // nullptr, as the last check shows.
    ASSERT_NE(findRow(items, "Toggle"), nullptr);
    EXPECT_TRUE(findRow(items, "Toggle")->is<GroupItem::Toggle>()); // not the notice, not the section title
    EXPECT_TRUE(findRow(items, "Radio")->is<GroupItem::Radio>());
    EXPECT_TRUE(findRow(items, "List")->is<GroupItem::Dropdown>());
    EXPECT_EQ(findRow(items, "Missing"), nullptr);
}

TEST(SettingsRowBehaviourTest, ClickCompletesOnlyWhenReleasedInsideWhileEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        bool dragOut;
        bool dragBackIn;
        bool clicks;
    };
    // Leaving the row ends the press for good. In the third case mouseDown(true),
    // mouseDragged(true, false) and mouseDragged(true, true) are followed by a mouseUp that
    // returns false, although the pointer is back inside.
    const Case cases[] = {
        {"press and release", true, false, false, true},
        {"drag out", true, true, false, false},
        {"drag out and back in", true, true, true, false},
        {"disabled", false, false, false, false},
    };
    for (const auto& entry : cases) {
        SettingsRowBehaviour::Click click;
        click.mouseDown(entry.enabled);
        if (entry.dragOut) click.mouseDragged(entry.enabled, false);
        if (entry.dragBackIn) click.mouseDragged(entry.enabled, true);
        EXPECT_EQ(click.mouseUp(entry.enabled), entry.clicks) << entry.name;
        EXPECT_FALSE(click.isHighlighted()) << entry.name;
        EXPECT_FALSE(click.mouseUp(entry.enabled)) << entry.name << ": a second release is no click";
    }
}

TEST(SettingsRowBehaviourTest, AlphaAndRadioFlip) {
    EXPECT_DOUBLE_EQ(SettingsRowBehaviour::alpha(true), 1.0);
    EXPECT_DOUBLE_EQ(SettingsRowBehaviour::alpha(false), 0.4);
    EXPECT_FALSE(SettingsRowBehaviour::radioStateAfterClick(true));
    EXPECT_TRUE(SettingsRowBehaviour::radioStateAfterClick(false));
}

TEST(SettingsRowBehaviourTest, ToggleReportsTheStateThreeTenthsOfASecondLaterOnTheSharedClock) {
    // Set up before the report is scheduled, so that the delay is counted in virtual time.
    platform::VirtualClock::Scope clock;
    // Its value is unused; only its lifetime matters, standing for that of the row.
    auto row = std::make_shared<int>(0);
    bool state = true;
    std::vector<bool> reports;
    SettingsRowBehaviour::scheduleToggleReport(row, [&] { return state; }, [&](bool on) { reports.push_back(on); });
    clock.advance(299ms);
    // Without draining, the empty vector would prove nothing, as a report that came too early
    // could still be waiting in the queue. The two steps, 299 ms and 1 ms, pin the delay to
    // exactly 300 ms.
    platform::RunLoop::drainMainQueue();
    EXPECT_TRUE(reports.empty());
    state = false; // flipped back before the report: the report carries the state then
    clock.advance(1ms);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST(SettingsRowBehaviourTest, ToggleReportOfARowThatWentAwayDoesNothing) {
    platform::VirtualClock::Scope clock;
    auto row = std::make_shared<int>(0);
    int reports = 0;
    SettingsRowBehaviour::scheduleToggleReport(row, [] { return true; }, [&](bool) { ++reports; });
    // Drops the last reference the test holds. The pending report must not keep the row alive; the
    // 1 s that follows is well past the 300 ms delay.
    row.reset();
    clock.advance(1s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(reports, 0);
}

} // namespace
} // namespace velmora::settings
