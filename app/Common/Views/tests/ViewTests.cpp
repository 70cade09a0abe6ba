/*
 * Checks the shared widgets and drawing helpers by what a user would see or trigger: label text
 * and styling, button order and clicks, headline links, dropdown rows, tinted pixels and a
 * gradient's colours. Tests that click show their widgets first, because a click needs real
 * geometry to land on; the rest read properties straight after setting them. Styled text is
 * compared through shownText, so those expectations don't depend on the exact HTML a label builds.
 * Every test makes its own widgets and shares no state with the others.
 */
#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/Containers/RadialGradientLayer.h"
#include "Common/Views/Dropdown/DropdownView.h"
#include "Common/Views/Labels/NSBorderedLabel.h"
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/tests/WidgetTestWindow.h"

#include <QStandardItemModel>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

// What a rich-text label shows, as plain characters.
std::string shownText(const QLabel& label) {
    // Plain text must skip the HTML step: setHtml would parse "<b>plain</b>" as markup and drop
    // the tags that the label really shows.
    if (label.textFormat() == Qt::PlainText) {
        return label.text().toStdString();
    }
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText().toStdString();
}

TEST(NSLabel, MarkupFromOutsideShowsAsTyped) {
    NSLabel label;
    LabelStyleGroup group(LabelStyle::make(Font::system(13), Color::white()),
                          {{"a", LabelStyle::make(Font::system(13), Color::rgb255(69, 134, 255))}});
    label.setStyledText(group, "Gateway <a>one</a> & <img src=x> <script>x</script>");
    // A well-formed but unknown tag keeps its text; anything else stays as typed.
    EXPECT_EQ(shownText(label), "Gateway one & <img src=x> x");
    // Looks at the raw label text, since shownText can't tell an escaped tag from a live one. A
    // live img would make Qt try to load a picture, and an href would turn text that is only
    // styled by "a" into a link.
    EXPECT_FALSE(label.text().contains("<img"));
    EXPECT_FALSE(label.text().contains("href"));

    // Under Qt's automatic format detection this string would count as rich text, so the label has
    // to switch to PlainText itself.
    label.setStringValue("<b>plain</b>");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(shownText(label), "<b>plain</b>");
}

TEST(NSLabel, FontColourAndAlignmentDropStyling) {
    LabelStyleGroup group(LabelStyle::make(Font::system(13), Color::white()),
                          {{"b", LabelStyle::make(Font::system(13, FontWeight::bold), Color::white())}});
    NSLabel label;
    label.setStyledText(group, "Hello <b>you</b>");
    ASSERT_TRUE(label.attributedStringValue());
    // A new colour gives up the styled string but keeps the visible characters; the b tags must
    // not come back as text.
    label.setTextColor(Qt::red);
    EXPECT_FALSE(label.attributedStringValue());
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text().toStdString(), "Hello you");
}

TEST(NSBorderedLabel, InsetsItsText) {
    NSBorderedLabel bordered;
    NSLabel plain;
    bordered.setStringValue("ABC");
    plain.setStringValue("ABC");
    // Both labels hold the same text, so the difference is the border's inset alone: 10 across and
    // 6 down, both sides together.
    EXPECT_EQ(bordered.sizeHint().width(), plain.sizeHint().width() + 10);
    EXPECT_EQ(bordered.sizeHint().height(), plain.sizeHint().height() + 6);
}

TEST(LoginButtonsStackView, NumbersButtonsAndForwardsClicks) {
    TestWindow window;
    auto* stack = window.place(new LoginButtonsStackView, QRect(10, 10, 222, 120));
    std::vector<int> clicked;
    auto model = [&](int id, bool withAction) {
        auto m = std::make_shared<LoginButtonsStackView::ButtonModel>();
        m->title = "Method " + std::to_string(id);
        if (withAction) {
            // The id is captured by value because the handler outlives this call; clicked is a
            // local of the test and outlives the clicks.
            m->onClick = [&clicked, id] { clicked.push_back(id); };
        }
        return m;
    };
    stack->setButtons({model(0, true), model(1, false), model(2, true)});
    window.show();
    auto buttons = stack->arrangedButtons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[2]->property("tag").toInt(), 2);
    EXPECT_EQ(buttons[0]->height(), 28);
    // Each button is 28 high with a gap of 8, so the tops lie 36 apart.
    EXPECT_EQ(buttons[1]->y() - buttons[0]->y(), 28 + 8);
    EXPECT_EQ(buttons[0]->width(), 222);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // Button 1 has no onClick; clicking it must do nothing, which leaves only the 2 from the click
    // before.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(clicked, (std::vector<int>{2}));

    stack->setButtons({model(5, true), model(6, true)});
    pump();
    EXPECT_EQ(stack->arrangedButtons().size(), 2u);
    // Models 5 and 6 get indexes 0 and 1: the index comes from the position in the list, not from
    // the caller's id.
    EXPECT_EQ((*stack->buttons())[1]->index, 1);
    stack->didTapButton(2); // out of range after the shorter list
    EXPECT_EQ(clicked, (std::vector<int>{2}));
}

TEST(CenteredHeadlinesView, RebuildsAndRunsLinks) {
    CenteredHeadlinesView view;
    int clicks = 0;
    view.setHeadlines("First", {HeadlinesBodyItem("old")});
    // The second call replaces the first: one title and two body items give 3 labels, with nothing
    // left of "old".
    view.setHeadlines("Verify", {HeadlinesBodyItem("Sent to <b>+44</b>"),
                                 HeadlinesBodyItem("<a>Send again</a>", [&] { ++clicks; })});
    auto labels = view.labels();
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->stringValue(), "Verify");
    EXPECT_EQ(labels[1]->stringValue(), "Sent to +44");
    view.resize(300, 100);
    view.show();
    pump();
    // Without a position mouseClick hits the widget's centre, so the view needs its size and
    // layout before this. Only the label with an action counts, hence 1 after two clicks.
    QTest::mouseClick(labels[2], Qt::LeftButton);
    QTest::mouseClick(labels[1], Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(DropdownView, BuildsTheMenu) {
    DropdownView view;
    std::vector<DropdownItem> picked;
    view.setItems({{DropdownItemType::header, std::vector<DropdownItem>{{std::nullopt, "Gateways", {}}}},
                   {DropdownItemType::other, std::vector<DropdownItem>{{3, std::string(31, 'x'), {}}, {4, "B", {}}}},
                   {DropdownItemType::separator, std::nullopt}});
    // A second call appends instead of replacing. The rows are then 0 header, 1 the long name, 2
    // "B", 3 separator and 4 "Second B", which makes 5.
    view.setItems({{DropdownItemType::other, std::vector<DropdownItem>{{4, "Second B", {}}}}});
    QComboBox* box = view.dropdownButton();
    ASSERT_EQ(box->count(), 5);
    // 31 characters are over the limit, so 30 stay and an ellipsis follows.
    EXPECT_EQ(box->itemText(1).toStdString(), std::string(30, 'x') + "\u2026");
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    EXPECT_FALSE(model->item(0)->isEnabled());
    // Two rows carry id 4; the first, row 2, wins. The unknown id 99 below leaves that selection
    // alone.
    view.selectItem(4);
    EXPECT_EQ(box->currentIndex(), 2);
    view.selectItem(99);
    EXPECT_EQ(box->currentIndex(), 2);
    view.onDropdownValueChange = [&](const DropdownItem& item) { picked.push_back(item); };
    // Stands in for a user's choice of row 4. The callback must find the item by row, because a
    // lookup by id 4 would give "B".
    emit box->activated(4);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].name, "Second B");
}

TEST(ViewHelpers, TintKeepsTransparency) {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixelColor(1, 1, Qt::black);
    QImage tinted = ViewHelpers::tinted(image, QColor(69, 134, 255));
    EXPECT_EQ(tinted.pixelColor(1, 1), QColor(69, 134, 255));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
    // The tint goes to a new image; the source keeps its black pixel.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
}

TEST(RadialGradientLayer, GlowsFromAboveTheMiddle) {
    RadialGradientLayer layer;
    layer.resize(300, 400);
    layer.setColors({QColor(255, 0, 0), QColor(0, 0, 255)});
    // 150 is half the width of 300, and 120 is 0.3 of the height of 400.
    EXPECT_EQ(layer.centre(), QPointF(150, 120));
    EXPECT_EQ(layer.endRadius(), 325);
    QImage image = render(layer);
    EXPECT_GT(image.pixelColor(150, 120).red(), 240);
    // Halfway out the second colour is reached and kept to the end radius.
    EXPECT_GT(image.pixelColor(150, 120 + 170).blue(), 240);
    // 270 below the centre is still inside the radius of 325 and, at y 390, inside the 400 high
    // layer; the 170 above is just past half the radius.
    EXPECT_GT(image.pixelColor(150, 120 + 270).blue(), 240);
}

} // namespace
} // namespace velmora
