/*
 * Drives a code input made of one-character cells with real key, mouse and clipboard events in a
 * window. The fixture builds the control, attaches a recording delegate and shows the window; the
 * tests then compare the joined code, the text of the cells, the focused cell and, where order
 * matters, the list of delegate calls. A test has to focus a cell before typing, because keys go
 * to whichever widget holds the focus.
 */
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/tests/WidgetTestWindow.h"

#include <QClipboard>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

// Writes the callbacks into one list, so a test can check their order across kinds as well as
// their number. A change also records the code as it stood at that moment.
struct RecordingCodeDelegate final : CodeInputDelegate {
    std::vector<std::string> calls;
    void codeInputDidBeginEditing(CodeInput&) override { calls.push_back("begin"); }
    void codeInputDidChange(CodeInput& input) override { calls.push_back("change " + input.code()); }
    void codeInputDidEndEditing(CodeInput&) override { calls.push_back("end"); }
    void codeInputDidPressReturn(CodeInput&) override { calls.push_back("return"); }
    void codeInputDidReceiveInvalidCharacter(CodeInput&) override { calls.push_back("invalid"); }
};

// Real key events, each to the widget that has the focus when it is typed.
void type(const char* text) {
    for (const char* c = text; *c; ++c) {
        QTest::keyClick(QApplication::focusWidget(), *c);
    }
}

class CodeInputWidgetTest : public ::testing::Test {
protected:
    CodeInput* make(int length, CodeInput::Format format) {
        // The width allows 44 pixels for a cell, more than its 36 pixel height, so the cells can
        // be square with space to spare.
        auto* input = window.place(new CodeInput(length, format), QRect(10, 10, length * 44, 36));
        input->delegate = &delegate;
        window.show();
        return input;
    }
    // Returns the focused cell's own index, or -1 when no cell has the focus.
    int focusedCell(CodeInput& input) {
        for (auto* cell : input.textFields()) {
            if (cell->hasFocus()) {
                return cell->index();
            }
        }
        return -1;
    }
    std::vector<std::string> texts(CodeInput& input) {
        std::vector<std::string> list;
        for (auto* cell : input.textFields()) {
            list.push_back(cell->text().toStdString());
        }
        return list;
    }

    // Declared before the window and so destroyed after it: the input keeps a plain pointer to the
    // delegate and goes away with the window.
    RecordingCodeDelegate delegate;
    TestWindow window{{600, 100}};
};

TEST_F(CodeInputWidgetTest, TypingMovesFromCellToCell) {
    CodeInput* input = make(6, CodeInput::Format::numeric);
    input->setAutoreturnEnabled(true);
    input->focusFirstEmptyCell();
    pump();
    // Drops the calls made while the first cell took the focus, so the list below starts with the
    // first key.
    delegate.calls.clear();
    type("12a");
    EXPECT_EQ(texts(*input), (std::vector<std::string>{"1", "2", "", "", "", ""}));
    // The letter is refused in a numeric code: it fills nothing, and the focus stays on the third
    // cell.
    EXPECT_EQ(focusedCell(*input), 2);
    type("3456");
    EXPECT_EQ(input->code(), "123456");
    EXPECT_EQ(focusedCell(*input), 5);
    // A change is reported before the focus moves, hence change, end, begin for each digit. The
    // sixth has no next cell, so instead of end and begin comes the automatic return.
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"change 1", "end", "begin", "change 12", "end", "begin", "invalid",
                                        "change 123", "end", "begin", "change 1234", "end", "begin", "change 12345",
                                        "end", "begin", "change 123456", "return"}));
    // Every cell is a square as tall as the control.
    EXPECT_EQ(input->textFields()[0]->size(), QSize(36, 36));
}

TEST_F(CodeInputWidgetTest, BackspaceArrowsAndPaste) {
    CodeInput* input = make(6, CodeInput::Format::numeric);
    input->focusFirstEmptyCell();
    type("123");
    ASSERT_EQ(focusedCell(*input), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace); // empty cell: empties the one before
    EXPECT_EQ(input->code(), "12");
    EXPECT_EQ(focusedCell(*input), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focusedCell(*input), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace); // a character: emptied, focus back
    EXPECT_EQ(texts(*input), (std::vector<std::string>{"1", "", "", "", "", ""}));
    EXPECT_EQ(focusedCell(*input), 0);
    // There is no cell before the first, so the left arrow leaves the focus where it is.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focusedCell(*input), 0);

    // The paste goes into the first cell, which holds "1". The space and the hyphen are dropped,
    // the five digits replace the old code, and the focus lands on the sixth, empty cell.
    QApplication::clipboard()->setText("98 76-5");
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
    EXPECT_EQ(input->code(), "98765");
    EXPECT_EQ(focusedCell(*input), 5);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(focusedCell(*input), 5);
    delegate.calls.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Return is reported although the code has five of six characters and automatic return was not
    // turned on.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"return"}));
}

TEST_F(CodeInputWidgetTest, AlphanumericUpperCasesAndAutoFills) {
    CodeInput* input = make(10, CodeInput::Format::alphanumeric);
    input->setUppercased(true);
    input->focusFirstEmptyCell();
    type("ab-1");
    // The hyphen takes up no cell: the three valid characters are joined without a gap, in upper
    // case.
    EXPECT_EQ(input->code(), "AB1");
    // Text set on a cell from outside (auto-fill) is spread from the first cell.
    input->textFields()[7]->setText("k9z");
    EXPECT_EQ(input->code(), "K9Z");
    // The cell that received the text is emptied again, since its three characters now stand in
    // the first three cells.
    EXPECT_EQ(input->textFields()[7]->text(), QString());
}

TEST_F(CodeInputWidgetTest, ADisabledInputIgnoresClicksButAFocusedCellTakesTyping) {
    CodeInput* input = make(6, CodeInput::Format::numeric);
    input->focusFirstEmptyCell();
    type("1");
    input->setInputEnabled(false);
    // A real click, found by position in the window.
    QPoint cell = input->textFields()[4]->mapTo(window.widget(), QPoint(10, 10));
    // The click goes to the native window, so Qt itself picks the widget under the point. Sent
    // straight to the cell, it would bypass that choice.
    QTest::mouseClick(window.widget()->windowHandle(), Qt::LeftButton, {}, cell);
    pump();
    EXPECT_EQ(focusedCell(*input), 1);
    type("2");
    EXPECT_EQ(input->code(), "12");

    // Clearing and focusing from code still work while the input is disabled.
    input->clear();
    input->focusFirstEmptyCell();
    pump();
    EXPECT_EQ(input->code(), "");
    EXPECT_EQ(focusedCell(*input), 0);
}

} // namespace
} // namespace velmora
