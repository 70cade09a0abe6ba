#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/MakeAttributedText.h"
#include "Common/Logic/Palette.h"
#include "Common/Logic/StyledTextParser.h"
#include "Common/Logic/ToolkitStyles.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const Font kBody = Font::system(13);
const Font kBold = Font::system(13, FontWeight::semibold);

TEST(ApplyLabelStyle, FillsAttributesInOrder) {
    struct Case {
        const char* name;
        LabelStyle style;
        TextAttributes expected;
    };
    LabelStyle alphaOnly;
    alphaOnly.alpha = 0.5;
    LabelStyle withAlpha(kBody, Color::white());
    withAlpha.alpha = 0.5;
    LabelStyle underlined(kBody, Color::white(), TextAlignment::center);
    underlined.alpha = 0.4;
    underlined.underline = true;
    LabelStyle spaced(kBody, Color::black());
    spaced.letterSpacing = 1.5;
    spaced.lineHeight = 20;

    TextAttributes fontAndColor;
    fontAndColor.font = kBody;
    fontAndColor.foreground = Color::white();
    TextAttributes halfWhite = fontAndColor;
    halfWhite.foreground = Color::white(0.5);
    TextAttributes alphaWithoutColor;
    TextAttributes underline;
    underline.font = kBody;
    underline.foreground = Color::white(0.4);
    underline.paragraph = ParagraphStyle{TextAlignment::center, {}, {}, {}, {}};
    underline.underline = Underline{Color::white(0.4)};
    TextAttributes kerned;
    kerned.font = kBody;
    kerned.foreground = Color::black();
    kerned.kerning = 1.5;
    kerned.paragraph = ParagraphStyle{{}, 20.0, {}, {}, {}};

    const Case cases[] = {
        {"font and colour only", LabelStyle(kBody, Color::white()), fontAndColor},
        {"alpha replaces the colour's alpha", withAlpha, halfWhite},
        {"alpha without colour gives no colour", alphaOnly, alphaWithoutColor},
        {"underline in the alpha colour", underlined, underline},
        {"kerning and minimum line height", spaced, kerned},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applyLabelStyle(c.style), c.expected) << c.name;
    }
}

TEST(StyledTextParser, ReadsTagsAndLeavesOtherAngleBracketsAlone) {
    using Segment = StyledTextParser::Segment;
    struct Case {
        const char* text;
        std::optional<std::vector<Segment>> expected;
    };
    const Case cases[] = {
        {"plain", std::vector<Segment>{{"plain", {}}}},
        {"a <b>bold</b> word", std::vector<Segment>{{"a ", {}}, {"bold", {"b"}}, {" word", {}}}},
        {"<a>x<b>y</b></a>", std::vector<Segment>{{"x", {"a"}}, {"y", {"a", "b"}}}},
        {"1 < 2 and 3 <> 4", std::vector<Segment>{{"1 < 2 and 3 <> 4", {}}}},
        {"<3 love", std::vector<Segment>{{"<3 love", {}}}},
        {"<b>unclosed", std::nullopt},
        {"closing</b> only", std::nullopt},
        {"<a><b>crossed</a></b>", std::nullopt},
        {"", std::vector<Segment>{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StyledTextParser::parse(c.text), c.expected) << c.text;
    }
}

TEST(LabelStyleGroup, RendersTaggedSpans) {
    auto normal = LabelStyle::make(kBody, Color::white(0.6), TextAlignment::center);
    auto firstBold = LabelStyle::make(kBold, Color::black());
    auto secondBold = LabelStyle::make(kBold, Color::white());
    LabelStyleGroup group(normal, {{"b", firstBold}, {"b", secondBold}});

    auto text = group.render("Hi <b>there</b> <i>you</i>");
    ASSERT_EQ(text.runs.size(), 4u);
    EXPECT_EQ(text.string(), "Hi there you");
    const auto base = applyLabelStyle(*normal);
    EXPECT_EQ(text.runs[0].attributes, base);
    // The later "b" wins and the span keeps the base alignment.
    EXPECT_EQ(text.runs[1].attributes.foreground, Color::white());
    EXPECT_EQ(text.runs[1].attributes.font, kBold);
    ASSERT_TRUE(text.runs[1].attributes.paragraph);
    EXPECT_EQ(text.runs[1].attributes.paragraph->alignment, TextAlignment::center);
    // An unknown tag keeps its text in the base style.
    EXPECT_EQ(text.runs[3].text, "you");
    EXPECT_EQ(text.runs[3].attributes, base);
}

TEST(LabelStyleGroup, UnreadableMarkupIsShownRawWithoutAttributes) {
    LabelStyleGroup group(LabelStyle::make(kBody, Color::white()), {{"b", LabelStyle::make(kBold, Color::white())}});
    auto text = group.render("<b>never closed");
    ASSERT_EQ(text.runs.size(), 1u);
    EXPECT_EQ(text.runs[0].text, "<b>never closed");
    EXPECT_TRUE(text.runs[0].attributes.empty());
}

TEST(LabelStyleGroup, TextFromOutsideStaysText) {
    LabelStyleGroup group(LabelStyle::make(kBody, Color::white()));
    auto text = group.render("Gateway <img src=x> & \"quotes\"");
    EXPECT_EQ(text.string(), "Gateway <img src=x> & \"quotes\"");
    auto nothing = LabelStyleGroup().render("plain");
    ASSERT_EQ(nothing.runs.size(), 1u);
    EXPECT_TRUE(nothing.runs[0].attributes.empty());
}

TEST(LabelStyleGroup, LiteralTextKeepsItsTagsAsCharacters) {
    LabelStyleGroup group(LabelStyle::make(kBody, Color::white()));
    auto parsed = group.render("Gateway <b>Berlin</b>");
    EXPECT_EQ(parsed.string(), "Gateway Berlin") << "markup is read, which a gateway's name must not be";
    auto literal = group.renderLiteral("Gateway <b>Berlin</b>");
    ASSERT_EQ(literal.runs.size(), 1u);
    EXPECT_EQ(literal.runs[0].text, "Gateway <b>Berlin</b>");
    EXPECT_EQ(literal.runs[0].attributes.font, kBody);
    EXPECT_TRUE(group.renderLiteral("").runs.empty());
}

TEST(MakeAttributedText, CoversTheWholeText) {
    setFontLineHeightMeasure([](const Font& font) { return font.size * 1.2 + 0.01; });
    auto withFont = makeAttributedText(Color::white(), kBody, TextAlignment::left, 33.0, LineBreakMode::truncatingTail,
                                       "Title");
    ASSERT_EQ(withFont.runs.size(), 1u);
    const auto& attributes = withFont.runs[0].attributes;
    EXPECT_EQ(attributes.font, kBody);
    EXPECT_EQ(attributes.foreground, Color::white());
    EXPECT_EQ(attributes.background, Color::clear());
    ASSERT_TRUE(attributes.paragraph);
    EXPECT_EQ(attributes.paragraph->alignment, TextAlignment::left);
    EXPECT_EQ(attributes.paragraph->firstLineHeadIndent, 33.0);
    EXPECT_EQ(attributes.paragraph->lineBreakMode, LineBreakMode::truncatingTail);
    EXPECT_EQ(attributes.paragraph->maximumLineHeight, 16.0); // 15.61 raised to the next point

    auto withoutFont = makeAttributedText(Color::black(), std::nullopt, TextAlignment::center, std::nullopt,
                                          LineBreakMode::truncatingTail, "x");
    EXPECT_FALSE(withoutFont.runs[0].attributes.paragraph->lineBreakMode);
    EXPECT_FALSE(withoutFont.runs[0].attributes.paragraph->maximumLineHeight);
    EXPECT_TRUE(makeAttributedText(Color::white(), kBody, TextAlignment::left, {}, {}, "").runs.empty());
    setFontLineHeightMeasure({});
}

TEST(MakeAttributedText, TrimsTextFieldValues) {
    EXPECT_EQ(trimmedTextFieldValue("  acme\n\t"), "acme");
    EXPECT_EQ(trimmedTextFieldValue("a b"), "a b");
    EXPECT_EQ(trimmedTextFieldValue(" \n "), "");
}

TEST(Palette, HoldsTheClientsColours) {
    struct Case {
        const char* name;
        Color color;
        int r, g, b;
        double alpha;
    };
    const Case cases[] = {
        {"windowBackground", palette::windowBackground, 36, 42, 51, 1},
        {"inputBackground", palette::inputBackground, 26, 30, 37, 1},
        {"gradientGlow", palette::gradientGlow, 255, 255, 255, 0.08},
        {"gradientClear", palette::gradientClear, 0, 0, 0, 0},
        {"codeBorder", palette::codeBorder, 0, 0, 0, 0.2},
        {"statusStroke", palette::statusStroke, 0, 0, 0, 0.2},
        {"alwaysOnLink", palette::alwaysOnLink, 69, 134, 255, 1},
        {"mutedGray", palette::mutedGray, 90, 90, 90, 1},
        {"captionGray", palette::captionGray, 60, 60, 67, 0.6},
        {"settingsText", palette::settingsText, 36, 36, 36, 1},
        {"accentBlue", palette::accentBlue, 69, 134, 255, 1},
        {"lightText", palette::lightText, 255, 255, 255, 0.8},
        {"darkTitle", palette::darkTitle, 0, 0, 0, 0.85},
        {"captionText", palette::captionText, 255, 255, 255, 0.6},
        {"faintText", palette::faintText, 255, 255, 255, 0.3},
        {"listBackground", palette::listBackground, 20, 24, 29, 1},
        {"noticeBackground", palette::noticeBackground, 56, 62, 70, 1},
        {"changelogFill", palette::changelogFill, 62, 69, 82, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.red255(), c.r) << c.name;
        EXPECT_EQ(c.color.green255(), c.g) << c.name;
        EXPECT_EQ(c.color.blue255(), c.b) << c.name;
        EXPECT_DOUBLE_EQ(c.color.alpha, c.alpha) << c.name;
    }
}

TEST(ToolkitStyles, InputBordersAndDefaults) {
    EXPECT_EQ(InputBorder::forState(true, true), (InputBorder{1.0, Color::rgb255(255, 83, 83)}));
    EXPECT_EQ(InputBorder::forState(true, false), (InputBorder{1.0, Color::rgb255(255, 83, 83)}));
    EXPECT_EQ(InputBorder::forState(false, true), (InputBorder{1.0, Color::rgb255(42, 133, 255)}));
    EXPECT_EQ(InputBorder::forState(false, false), (InputBorder{0.5, Color::black(0.2)}));
    const auto& config = TextFieldConfig::defaultConfig();
    EXPECT_EQ(config.font, Font::appFont(AppFont::sfProTextRegular, 13));
    EXPECT_EQ(config.placeholderColor, Color::white(0.3));
    EXPECT_EQ(config.backgroundColor, palette::inputBackground);
    auto title = settingsSectionTitleStyle();
    EXPECT_EQ(title->font, Font::system(15));
    EXPECT_EQ(title->color, palette::settingsText);
    EXPECT_EQ(title->alignment, TextAlignment::left);
}

} // namespace
} // namespace velmora
