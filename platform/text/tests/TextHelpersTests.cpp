/*
 * Fixes the rules of the TextHelpers functions with tables of UTF-8 input and expected output:
 * reading a flag, ordering texts with numbers in them, removing accents, transliterating, trimming
 * and composing characters. The functions are called without any set-up and the tests share no
 * state, so a row can be added or moved freely. Many rows mark a boundary, such as empty text,
 * invalid bytes or numbers too long for an integer.
 */
#include "platform/text/TextHelpers.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(TextHelpersTest, BoolValue) {
    // The rows amount to a short scan: skip white space, then at most one sign, then zeros, and
    // let the next character decide. A digit 1-9 or a t or y in either case means true; anything
    // else, or the end, means false. So "-0005" is decided by its 5 and "00t" by its t, whereas
    // "0x1" stops at x and "+-1" at the second sign. What follows the deciding character is
    // ignored, as in "9abc".
    const std::pair<const char*, bool> cases[] = {
        {"true", true},   {"TRUE", true},    {"yes", true},     {"Y", true},       {"t", true},
        {"1", true},      {"007", true},     {"9abc", true},    {"  true", true},  {"\n\t yes", true},
        {"+1", true},     {"-1", true},      {"-0005", true},   {"00t", true},     {"+yes", true},
        {"false", false}, {"no", false},     {"0", false},      {"000", false},    {"off", false},
        {"", false},      {"   ", false},    {"+", false},      {"+-1", false},    {"x1", false},
        {"0x1", false},   {"\xC2\xA0yes", true},  // a no-break space is white space
        {"\xD0\xB4\xD0\xB0", false},           // "да"
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TextHelpers::boolValue(text), expected) << '"' << text << '"';
    }
}

TEST(TextHelpersTest, CompareNumeric) {
    using O = std::strong_ordering;
    struct Case {
        const char* lhs;
        const char* rhs;
        O expected;
    };
    // In "1.10" against "1.9" the runs 10 and 9 are compared as numbers, so 1.10 is greater. Equal
    // therefore doesn't mean identical text: "1.01" and "1.1" tie. The order isn't that of
    // semantic versions either, as "4.2.0-beta" comes after "4.2.0" simply for being longer.
    const Case cases[] = {
        {"1.10", "1.9", O::greater},
        {"1.10.0", "1.9.5", O::greater},
        {"1.9.5", "1.10.0", O::less},
        {"2.0", "10.0", O::less},
        {"1.2", "1.2.0", O::less},  // a prefix is the smaller
        {"1.2.0", "1.2", O::greater},
        {"1.2.3", "1.2.3", O::equal},
        {"1.01", "1.1", O::equal},  // digit runs compare by value
        {"4.2.0", "4.2.0 (1234)", O::less},
        {"4.2.0-beta", "4.2.0", O::greater},
        {"", "", O::equal},
        {"", "0", O::less},
        {"a10", "a9", O::greater},
        {"a", "B", O::greater},  // by character, case counts
        {"99999999999999999999999", "100000000000000000000000", O::less},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(TextHelpers::compareNumeric(c.lhs, c.rhs) == c.expected) << c.lhs << " vs " << c.rhs;
    }
}

TEST(TextHelpersTest, FoldingDiacriticsKeepsCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Jūratė's MacBook", "Jurate's MacBook"},
        {"Crème Brûlée", "Creme Brulee"},
        {"ĄČĘĖĮŠŲŪŽ", "ACEEISUUZ"},
        {"Zoë Ångström", "Zoe Angstrom"},
        {"plain ASCII 123", "plain ASCII 123"},
        {"Иван", "Иван"},  // other scripts stay; only marks go
        {"e\xCC\x81", "e"},  // a combining accent after a letter
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TextHelpers::foldingDiacritics(text), expected) << text;
    }
}

TEST(TextHelpersTest, TransliteratingToLatin) {
    EXPECT_EQ(TextHelpers::transliteratingToLatin("Иван"), "Ivan");
    EXPECT_EQ(TextHelpers::transliteratingToLatin("Velmora"), "Velmora");
}

TEST(TextHelpersTest, Trimming) {
    using S = TextHelpers::CharacterSet;
    struct Case {
        const char* text;
        S set;
        const char* expected;
    };
    // The sets differ in line breaks: whitespaces takes spaces and tabs but stops at \n, and
    // newlines stops at a space. Only the ends are trimmed, so the space inside "a b" stays.
    const Case cases[] = {
        {"  a b  ", S::whitespaces, "a b"},
        {"\t a \n", S::whitespaces, "a \n"},
        {"\n\r a \r\n", S::newlines, " a "},
        {"\n\t a b \u2028\u00A0", S::whitespacesAndNewlines, "a b"},
        {"\u3000x\u3000", S::whitespaces, "x"},  // ideographic space
        {"   ", S::whitespacesAndNewlines, ""},
        {"", S::whitespaces, ""},
        {"\xFF a", S::whitespaces, "\xFF a"},  // invalid bytes stop trimming
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextHelpers::trimming(c.text, c.set), c.expected) << '"' << c.text << '"';
    }
    // The set is a list of code points in no particular order, and ė goes as one character
    // although it takes two bytes in UTF-8.
    EXPECT_EQ(TextHelpers::trimming("--ėx--ė", U"-ė"), "x");
    // Each end stops at its first character outside the set: the front loses two dashes, while the
    // final ė protects the dashes before it.
    EXPECT_EQ(TextHelpers::trimming("--ėx--ė", U"-"), "ėx--ė");
    EXPECT_EQ(TextHelpers::trimming("abc", U""), "abc");
}

namespace {
TEST(CanonicalCompositionTest, DecomposedAndPrecomposedMeet) {
    EXPECT_EQ(platform::TextHelpers::canonicallyComposed("Caf\xC3\xA9"), "Caf\xC3\xA9");
    // The letter e followed by U+0301 becomes the single character U+00E9, so both spellings of
    // the word end up as the same bytes.
    EXPECT_EQ(platform::TextHelpers::canonicallyComposed("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ(platform::TextHelpers::canonicallyComposed("Zurich"), "Zurich");
    EXPECT_EQ(platform::TextHelpers::canonicallyComposed(""), "");
    // An invalid byte comes out as U+FFFD, three bytes in UTF-8, so the result can be longer than
    // the input. Trimming, by contrast, leaves such a byte as it is.
    EXPECT_EQ(platform::TextHelpers::canonicallyComposed("a\xFF"), "a\xEF\xBF\xBD");
}
} // namespace
