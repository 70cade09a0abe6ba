#include "Common/Logic/DropdownMenuModel.h"
#include "Common/Logic/ImageCatalogue.h"
#include "Common/Logic/ListPickerModel.h"
#include "Common/Logic/StringLists.h"
#include "Core/LocalizedString.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST(DropdownMenuModel, TitlesAreCutAtThirtyCharacters) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // "e" and a combining accent, and a family emoji, are one character each.
    const std::string accented = "e\u0301";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const Case cases[] = {
        {repeat("a", 30), repeat("a", 30)},
        {repeat("a", 31), repeat("a", 30) + "\u2026"},
        {repeat(accented, 30), repeat(accented, 30)},
        {repeat(accented, 31), repeat(accented, 30) + "\u2026"},
        {repeat(family, 31), repeat(family, 30) + "\u2026"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DropdownMenuModel::title(c.name), c.expected) << c.name;
    }
}

TEST(DropdownMenuModel, SectionsBecomeLines) {
    using Kind = DropdownMenuEntry::Kind;
    std::vector<DropdownSection> sections{
        {DropdownItemType::header, std::vector<DropdownItem>{{std::nullopt, "Header", {}}, {7, "ignored", {}}}},
        {DropdownItemType::header, std::vector<DropdownItem>{}},
        {DropdownItemType::other, std::vector<DropdownItem>{{5, "Five", {}}, {std::nullopt, "No id", {}}, {5, "Again", {}}}},
        {DropdownItemType::separator, std::nullopt},
        {DropdownItemType::other, std::nullopt},
    };
    auto lines = DropdownMenuModel::entries(sections);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].kind, Kind::header);
    EXPECT_EQ(lines[0].title, "Header");
    EXPECT_FALSE(lines[0].enabled);
    EXPECT_EQ(lines[1].tag, 5);
    EXPECT_EQ(lines[2].tag, 0);
    EXPECT_EQ(lines[4].kind, Kind::separator);
    // The first item with the tag; headers and separators are never chosen.
    EXPECT_EQ(DropdownMenuModel::indexOfTag(lines, 5), 1u);
    EXPECT_EQ(DropdownMenuModel::indexOfTag(lines, 0), 2u);
    EXPECT_FALSE(DropdownMenuModel::indexOfTag(lines, 9));
}

struct Row final : ListPickerItem {
    explicit Row(std::string name) : name(std::move(name)) {}
    std::string name;
    std::string title() const override { return name; }
    std::string subtitle() const override { return {}; }
    std::string searchText() const override { return name; }
};

struct PrefixSearch final : SearchEngine {
    std::vector<ListPickerItemPtr> search(const std::vector<ListPickerItemPtr>& items,
                                          const std::string& term) const override {
        std::vector<ListPickerItemPtr> found;
        for (const auto& item : items) {
            if (item->searchText().rfind(term, 0) == 0) {
                found.push_back(item);
            }
        }
        return found;
    }
};

std::vector<ListPickerItemPtr> rows(size_t count) {
    std::vector<ListPickerItemPtr> list;
    for (size_t i = 0; i < count; ++i) {
        list.push_back(std::make_shared<Row>("row " + std::to_string(i)));
    }
    return list;
}

TEST(ListPickerModel, HeightFollowsTheRowsUpToFour) {
    struct Case {
        size_t rows;
        double list;
        double picker;
    };
    const Case cases[] = {{0, 0, 32}, {1, 32, 64}, {3, 96, 128}, {4, 128, 160}, {10, 128, 160}};
    for (const auto& c : cases) {
        ListPickerModel model(std::make_shared<PrefixSearch>());
        model.present(rows(c.rows));
        EXPECT_EQ(model.listHeight(), c.list) << c.rows;
        EXPECT_EQ(model.pickerHeight(), c.picker) << c.rows;
    }
}

TEST(ListPickerModel, ChoosingHandsOutTheItemThenClearsTheSearch) {
    ListPickerModel model(std::make_shared<PrefixSearch>());
    std::vector<std::string> order;
    model.completionHandler = [&](const ListPickerItemPtr& item) {
        order.push_back("chose " + item->title() + " with term '" + model.searchTerm() + "'");
    };
    model.onClearSearchField = [&] { order.push_back("field emptied"); };
    model.onReload = [&] { order.push_back("reload " + std::to_string(model.filteredListItems().size())); };
    model.present(rows(12));
    model.setSearchTerm("row 1");
    model.select(2);
    model.select(99);
    model.select(std::nullopt);
    EXPECT_EQ(order, (std::vector<std::string>{"reload 12", "reload 3", "chose row 11 with term 'row 1'",
                                               "field emptied", "reload 12"}));
    EXPECT_EQ(model.filteredListItems(), model.listItems());
}

TEST(ToolkitResources, EveryImageAndTextResolves) {
    for (const auto& name : ImageCatalogue::names()) {
        EXPECT_TRUE(ImageCatalogue::path(name)) << name;
    }
    EXPECT_FALSE(ImageCatalogue::path("../en.lproj/Localizable"));
    EXPECT_FALSE(ImageCatalogue::path("NoSuchImage"));
    for (const auto& key : toolkitTextKeys()) {
        EXPECT_NE(localizedString(key), key) << key;
    }
}

TEST(StringLists, IndexOfString) {
    EXPECT_FALSE(indexOfString("a", {}));
    EXPECT_EQ(indexOfString("b", {"a", "b", "b"}), 1u);
    EXPECT_FALSE(indexOfString("c", {"a", "b"}));
}

} // namespace
} // namespace velmora
