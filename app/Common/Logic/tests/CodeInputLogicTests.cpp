#include "Common/Logic/CodeInputLogic.h"

#include <gtest/gtest.h>


namespace velmora {
namespace {

using Format = CodeInputLogic::Format;
using Kind = CodeInputLogic::Event::Kind;


struct Recorder {
    std::vector<std::string> events;
    void attach(CodeInputLogic& logic) {
        logic.onEvent = [this](const CodeInputLogic::Event& event) {
            switch (event.kind) {
            case Kind::change: events.push_back("change"); break;
            case Kind::pressReturn: events.push_back("return"); break;
            case Kind::invalidCharacter: events.push_back("invalid"); break;
            case Kind::focus: events.push_back("focus " + std::to_string(event.cell)); break;
            }
        };
    }
};

std::vector<std::string> cellsOf(const CodeInputLogic& logic) { return logic.cells(); }

TEST(CodeInputLogic, Input) {
    struct Case {
        const char* name;
        size_t length;
        Format format;
        bool uppercased;
        bool autoreturn;
        std::vector<std::string> before;
        std::string input;
        size_t cell;
        std::vector<std::string> cells;
        std::vector<std::string> events;
    };
    const std::vector<std::string> empty6(6);
    const Case cases[] = {
        {"a letter in a numeric input", 6, Format::numeric, false, false, empty6, "a", 0, empty6, {"invalid"}},
        {"a non-ASCII digit in a numeric input", 6, Format::numeric, false, false, empty6, "\u0663", 0, empty6,
         {"invalid"}},
        {"a small letter upper-cased", 10, Format::alphanumeric, true, true, std::vector<std::string>(10), "a", 0,
         {"A", "", "", "", "", "", "", "", "", ""}, {"change", "focus 1"}},
        {"one digit moves on", 6, Format::numeric, false, false, empty6, "7", 2, {"", "", "7", "", "", ""},
         {"change", "focus 3"}},
        {"typing over a character replaces it", 6, Format::numeric, false, false, {"1", "2", "", "", "", ""}, "9", 1,
         {"1", "9", "", "", "", ""}, {"change", "focus 2"}},
        {"the last cell without auto-return", 6, Format::numeric, false, false, empty6, "4", 5,
         {"", "", "", "", "", "4"}, {"change"}},
        {"the last cell with auto-return", 6, Format::numeric, false, true, empty6, "4", 5, {"", "", "", "", "", "4"},
         {"change", "return"}},
        {"a paste with a blank and a hyphen", 6, Format::numeric, false, true, empty6, "12 34-56", 0,
         {"1", "2", "3", "4", "5", "6"}, {"return", "change"}},
        {"three digits into the third cell", 6, Format::numeric, false, true, empty6, "123", 2,
         {"", "", "1", "2", "3", ""}, {"focus 5", "change"}},
        {"four digits into the fourth cell", 6, Format::numeric, false, true, empty6, "1234", 3,
         {"", "", "", "1", "2", "3"}, {"return", "change"}},
        {"four digits into the fourth cell, no auto-return", 6, Format::numeric, false, false, empty6, "1234", 3,
         {"", "", "", "1", "2", "3"}, {"change"}},
        {"five digits into the first cell", 6, Format::numeric, false, true, empty6, "12345", 0,
         {"1", "2", "3", "4", "5", ""}, {"focus 5", "change"}},
        {"a paste with nothing acceptable", 6, Format::numeric, false, false, empty6, "ab-cd", 0, empty6, {"invalid"}},
        {"letters, marks and numbers", 4, Format::alphanumeric, false, false, std::vector<std::string>(4),
         "\u00e9-\u0416\u00bd!", 0, {"\u00e9", "\u0416", "\u00bd", ""}, {"focus 3", "change"}},
        {"a letter with a combining mark is one character", 3, Format::alphanumeric, false, false,
         std::vector<std::string>(3), "e\u0301x", 0, {"e\u0301", "x", ""}, {"focus 2", "change"}},
        {"upper-casing a paste", 4, Format::alphanumeric, true, false, std::vector<std::string>(4), "ab1", 0,
         {"A", "B", "1", ""}, {"focus 3", "change"}},
    };
    for (const auto& c : cases) {
        CodeInputLogic logic(c.length, c.format);
        logic.isUppercased = c.uppercased;
        logic.isAutoreturnEnabled = c.autoreturn;
        for (size_t i = 0; i < c.before.size(); ++i) {
            if (!c.before[i].empty()) {
                logic.handleInput(c.before[i], i);
            }
        }
        Recorder recorder;
        recorder.attach(logic);
        EXPECT_FALSE(logic.handleInput(c.input, c.cell)) << c.name;
        EXPECT_EQ(cellsOf(logic), c.cells) << c.name;
        EXPECT_EQ(recorder.events, c.events) << c.name;
    }
}

TEST(CodeInputLogic, DeletionIsLeftToTheToolkit) {
    CodeInputLogic logic(6, Format::numeric);
    Recorder recorder;
    recorder.attach(logic);
    EXPECT_TRUE(logic.handleInput("", 0));
    EXPECT_TRUE(recorder.events.empty());
}

TEST(CodeInputLogic, Backspace) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        size_t cell;
        std::vector<std::string> cells;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"first cell with a character keeps the focus", {"1", "2", "3"}, 0, {"", "2", "3"}, {"change"}},
        {"empty first cell", {"", "", ""}, 0, {"", "", ""}, {"change"}},
        {"a character: emptied, the focus goes back", {"1", "2", "3"}, 2, {"1", "2", ""}, {"focus 1", "change"}},
        {"an empty cell empties the one before", {"1", "2", ""}, 2, {"1", "", ""}, {"focus 1", "change"}},
        {"past the cells nothing happens", {"1", "2", "3"}, 3, {"1", "2", "3"}, {}},
    };
    for (const auto& c : cases) {
        CodeInputLogic logic(c.before.size(), Format::numeric);
        for (size_t i = 0; i < c.before.size(); ++i) {
            if (!c.before[i].empty()) {
                logic.handleInput(c.before[i], i);
            }
        }
        Recorder recorder;
        recorder.attach(logic);
        logic.handleBackspace(c.cell);
        EXPECT_EQ(cellsOf(logic), c.cells) << c.name;
        EXPECT_EQ(recorder.events, c.events) << c.name;
    }
}

TEST(CodeInputLogic, AutoFilledTextIsTypedIntoTheFirstCell) {
    CodeInputLogic logic(6, Format::numeric);
    logic.isAutoreturnEnabled = true;
    Recorder recorder;
    recorder.attach(logic);
    logic.handleTextChange(3, "7");
    EXPECT_TRUE(recorder.events.empty());
    logic.handleTextChange(3, "654321");
    EXPECT_EQ(logic.code(), "654321");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"return", "change"}));
}

TEST(CodeInputLogic, ArrowsStopAtTheEnds) {
    CodeInputLogic logic(3, Format::numeric);
    Recorder recorder;
    recorder.attach(logic);
    logic.moveLeft(0);
    logic.moveRight(2);
    EXPECT_TRUE(recorder.events.empty());
    logic.moveLeft(2);
    logic.moveRight(0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"focus 1", "focus 1"}));
}

TEST(CodeInputLogic, ClearAndFirstEmptyCell) {
    CodeInputLogic logic(3, Format::numeric);
    logic.handleInput("123", 0);
    EXPECT_EQ(logic.firstEmptyCell(), 2u); // none empty: the last
    Recorder recorder;
    recorder.attach(logic);
    logic.clear();
    EXPECT_EQ(logic.code(), "");
    EXPECT_EQ(logic.firstEmptyCell(), 0u);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(CodeInputLogic(0, Format::numeric).firstEmptyCell());
}

} // namespace
} // namespace velmora
