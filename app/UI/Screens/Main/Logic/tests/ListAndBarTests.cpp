/*
 * Checks the small pure rules behind the main screen's list, action bar and texts. The drop tests
 * share one fixed six-row list and feed row numbers as pasteboard text into the rules, comparing
 * the move that comes back. The height and drop cases are tables run in a loop, while the text and
 * image tests walk the key and name lists the screen itself supplies, so a newly listed key is
 * covered without touching the test.
 */
#include "Common/Logic/ImageCatalogue.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Main/Logic/ActionBarModel.h"
#include "UI/Screens/Main/Logic/MainListDropRules.h"
#include "UI/Screens/Main/Logic/MainScreenTexts.h"
#include "UI/Screens/Main/Logic/PopoverHeight.h"
#include "UI/Screens/Main/Logic/TextTemplate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

using Kind = MainListRow::Kind;

std::vector<MainListRow> list() {
    // The index doubles as the bundle id and the "g" suffix, so the shared row 5 carries the same
    // id and identifier as pinned row 1. Only the row kind and the pinned flag tell them apart,
    // which is what the drop rules have to go by.
    auto gatewayRow = [](Kind kind, int index) {
        auto gateway = std::make_shared<Gateway>(clientapi::ServerBundle(index, "g" + std::to_string(index)),
                                                 Gateway::State::disconnected(), kind == Kind::pinnedShared);
        return MainListRow::gatewayRow(kind, gateway, true, index);
    };
    // 0 header, 1-3 pinned (indices 0-2), 4 header, 5 shared
    return {MainListRow::header("Pinned"), gatewayRow(Kind::pinnedShared, 0), gatewayRow(Kind::pinnedShared, 1),
            gatewayRow(Kind::pinnedShared, 2), MainListRow::header("Shared"), gatewayRow(Kind::shared, 0)};
}

TEST(PopoverHeight, FitsWhatItShowsUpToTheMaximumThenTheListScrolls) {
    struct Case {
        const char* name;
        int otherParts;
        int listContent;
        int height;
        bool scrolls;
    };
    // The other parts and the list content are added and capped at 480: 190 + 72 gives 262, 190 +
    // 290 gives exactly 480 with no scrolling, and 190 + 291 stays at 480 but makes the list
    // scroll.
    const std::vector<Case> cases{
        {"one gateway under a header", 190, 2 * 36, 262, false},
        {"an empty list (the posture banner in its place)", 400, 0, 400, false},
        {"exactly the maximum", 190, 290, 480, false},
        {"one pixel more", 190, 291, 480, true},
        {"a catalogue of gateways", 190, 4000 * 36, 480, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PopoverHeight::height(c.otherParts, c.listContent), c.height);
        EXPECT_EQ(PopoverHeight::listScrolls(c.otherParts, c.listContent), c.scrolls);
    }
}

TEST(MainListDropRulesTest, OnlyPinnedRowsDrag) {
    auto items = list();
    // The text is the row number in the whole list, not the pinned index: row 1 holds pinned index
    // 0 and yields "1".
    EXPECT_EQ(MainListDropRules::pasteboardText(items, 1), std::optional<std::string>("1"));
    EXPECT_FALSE(MainListDropRules::pasteboardText(items, 0)) << "header";
    EXPECT_FALSE(MainListDropRules::pasteboardText(items, 5)) << "shared row";
    // Six is one past the last row; it and -1 must give nothing instead of reading outside the
    // list.
    EXPECT_FALSE(MainListDropRules::pasteboardText(items, 6));
    EXPECT_FALSE(MainListDropRules::pasteboardText(items, -1));
    EXPECT_TRUE(MainListDropRules::validateDrop(true));
    EXPECT_FALSE(MainListDropRules::validateDrop(false)) << "a drop onto a row is refused";
}

TEST(MainListDropRulesTest, DropsLandOnlyOnPinnedRows) {
    auto items = list();
    struct Row {
        const char* what;
        std::optional<std::string> text;
        // A gap between rows, counted before the dragged row is taken out: 4 means just above row
        // 4, below the last pinned row.
        int proposed;
        std::optional<MainListDropRules::Move> expected;
    };
    // A Move holds the old and new row, then the old and new pinned index. Dragging row 1 to gap 4
    // lands on row 3, since removing row 1 shifts the rest up by one, hence {1, 3, 0, 2}. Moving
    // up needs no such shift: row 3 to gap 1 lands on row 1.
    const std::vector<Row> rows{
        {"first pinned below the third", "1", 4, MainListDropRules::Move{1, 3, 0, 2}},
        {"last pinned to the top", "3", 1, MainListDropRules::Move{3, 1, 2, 0}},
        {"with a plus sign", "+2", 1, MainListDropRules::Move{2, 1, 1, 0}},
        {"onto the header above", "2", 0, std::nullopt},
        {"below the shared row", "1", 6, std::nullopt},
        {"from a shared row", "5", 2, std::nullopt},
        {"from a header", "0", 2, std::nullopt},
        {"not a number", "1x", 2, std::nullopt},
        {"empty", "", 2, std::nullopt},
        {"negative", "-1", 2, std::nullopt},
        {"nothing on the pasteboard", std::nullopt, 2, std::nullopt},
        {"huge", "99999999999999999999999", 2, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MainListDropRules::acceptDrop(items, row.text, row.proposed), row.expected) << row.what;
    }
}

TEST(ActionBarModelTest, MenusAboutAndHelp) {
    auto help = ActionBarModel::helpMenu();
    // ASSERT ends the test here on a wrong size, so the indexing below cannot run past the end.
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].title, "Get help");
    EXPECT_EQ(help[1].action, ActionBarModel::MenuItem::Action::activityLog);
    auto actions = ActionBarModel::actionMenu();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2].title, "Quit Velmora");
    EXPECT_EQ(ActionBarModel::helpURL(), "https://help.velmora.io/docs");
    auto about = ActionBarModel::aboutValues(2026, "1.4.0", "140");
    EXPECT_EQ(about.applicationName, "Velmora");
    EXPECT_EQ(about.applicationVersion, "Version 1.4.0");
    EXPECT_EQ(about.version, "140");
    EXPECT_EQ(about.credits, "© 2026 Velmora. All rights reserved.");
}

TEST(TextTemplateTest, PlaceholdersInOrder) {
    EXPECT_EQ(formatTemplate("%@ and %d, %ld%%", {"a", "2", "3"}), "a and 2, 3%");
    // One argument for two placeholders: the second becomes empty text, which leaves the trailing
    // space.
    EXPECT_EQ(formatTemplate("%@ %@", {"%@"}), "%@ ") << "an argument is never read as a placeholder";
    EXPECT_EQ(formatTemplate("50% off %", {}), "50% off %");
}

TEST(MainScreenTextsTest, EveryKeyHasAnEnglishText) {
    auto table = englishLocalizableTable();
    ASSERT_TRUE(table) << "the English table is missing";
    for (const auto& key : mainScreenTextKeys()) {
        auto found = table->find(key);
        EXPECT_TRUE(found != table->end() && !found->second.empty()) << key;
    }
}

TEST(MainScreenTextsTest, EveryImageAndCountryFlagIsInstalled) {
    for (const auto& name : mainScreenImageNames()) EXPECT_TRUE(ImageCatalogue::path(name)) << name;
    EXPECT_TRUE(ImageCatalogue::path("de_flag")) << "iso-flags-svg";
    EXPECT_TRUE(ImageCatalogue::path("DE_flag"));
    // A flag name needs a two-letter code that has a flag: a digit, a path step, a longer word and
    // an empty code are refused, and "xx" has the right shape but finds nothing.
    for (const char* name : {"xx_flag", "d1_flag", "../_flag", "countries_flag", "_basque_flag"}) {
        EXPECT_FALSE(ImageCatalogue::flagPath(name)) << name;
    }
}

} // namespace
} // namespace velmora::testing
